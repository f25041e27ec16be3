// Build-time settings of this executable. The role is fixed as a text; it is compared exactly, in
// this one place, and everything below the entry is handed the parsed value.
#pragma once

#include <string_view>

#include "installer_role.h"

namespace orvo::win {

extern const std::string_view installerRole;
extern const std::string_view releaseOrigin;
extern const std::string_view pinnedKeyConstant;

// This executable's role, parsed once.
roleKind buildRole();

}  // namespace orvo::win
