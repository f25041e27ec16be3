// Release versions: three dot-separated decimal parts, each "0" or one to nine digits without a
// leading zero, nothing before or after. Ordered numerically part by part.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "result.h"

namespace orvo {

using versionNumbers = std::array<std::int64_t, 3>;

// "invalid release version" unless the whole text is a release version.
Result<versionNumbers> versionParts(std::string_view text);

// -1, 0 or 1 (left against right); the left side's error first, then the right side's.
Result<int> compareVersions(std::string_view left, std::string_view right);

}  // namespace orvo
