// Build-time settings of this executable. The role is fixed as a text; it is compared exactly, in
// this one place, and everything below the entry is handed the parsed value.
#pragma once

#include <string_view>

#include "installer_role.h"

namespace orvo::win {

extern const std::string_view installerRole;
extern const std::string_view releaseOrigin;
extern const std::string_view pinnedKeyConstant;

// "setup" and "updater", byte for byte; any other text (a capital letter, a blank) is unknown.
constexpr roleKind parseInstallerRole(std::string_view text) {
    if (text == "setup") return roleKind::setup;
    if (text == "updater") return roleKind::updater;
    return roleKind::unknown;
}

// This executable's role, parsed once.
roleKind buildRole();

}  // namespace orvo::win
