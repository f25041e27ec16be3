// The build information that orvo-setup.exe and orvo-updater.exe carry, so that a publisher can
// read, without Windows, the role, release origin and pinned key an executable was built with
// (orvo-release inspect) before signing it.
//
// The block is the RCDATA resource with the ID below. It holds ASCII text, four lines, each
// ended by one line feed, nothing else:
//
//   orvo-build-info-v1
//   role=<setup|updater>
//   releaseOrigin=<the ORVO_RELEASE_ORIGIN build setting>
//   pinnedKey=<the ORVO_PINNED_KEY build setting>
//
// The Windows resource script builds the text from the macros here, and parseBuildInfo reads it
// with the same macros, so the two cannot drift apart. The executables never read the block
// themselves: it describes them and takes no part in what they do. This header is also read by
// the resource compiler, which sees only the macros.
#pragma once

#define ORVO_BUILD_INFO_RESOURCE_ID 1
#define ORVO_BUILD_INFO_HEADER "orvo-build-info-v1"
#define ORVO_BUILD_INFO_ROLE "role="
#define ORVO_BUILD_INFO_RELEASE_ORIGIN "releaseOrigin="
#define ORVO_BUILD_INFO_PINNED_KEY "pinnedKey="

#ifndef RC_INVOKED

#include <string>
#include <string_view>

#include "result.h"

namespace orvo {

// RT_RCDATA, the resource type of the block.
inline constexpr unsigned kBuildInfoResourceType = 10;
inline constexpr unsigned kBuildInfoResourceId = ORVO_BUILD_INFO_RESOURCE_ID;

struct buildInfo {
    std::string role;
    std::string releaseOrigin;
    std::string pinnedKey;
    friend bool operator==(const buildInfo&, const buildInfo&) = default;
};

// The text of the block for these settings.
std::string buildInfoText(const buildInfo& info);

// Accepts exactly the form above: the header line, then the three keys in that order, each with
// a value of printable ASCII without blanks, and no other byte. The role is "setup" or
// "updater"; the origin and the key are given back as they stand, for the caller to judge.
Result<buildInfo> parseBuildInfo(std::string_view text);

}  // namespace orvo

#endif
