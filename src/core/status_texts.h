// The status lines a run shows in the setup window, where more than one place shows them.
#pragma once

#include <string_view>

namespace orvo {

// From the moment the user starts an installation until the download begins.
inline constexpr std::string_view kCheckingReleaseStatus = "Checking the signed release";
// Between the download and the installer's start.
inline constexpr std::string_view kVerifyingInstallerStatus = "Verifying the downloaded installer";

}  // namespace orvo
