// Build-time settings of this executable. The role is compared exactly ("setup" or "updater");
// any other text builds a program whose pipeline refuses to run.
#pragma once

#include <string_view>

namespace orvo::win {

extern const std::string_view installerRole;
extern const std::string_view releaseOrigin;
extern const std::string_view pinnedKeyConstant;

inline bool isSetupRole() { return installerRole == "setup"; }
inline bool isUpdaterRole() { return installerRole == "updater"; }

}  // namespace orvo::win
