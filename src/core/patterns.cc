#include "patterns.h"

namespace orvo::patterns {

// Defined in one unit so that the release version pattern is always built before the digest one.
const std::regex releaseVersion(R"(^(0|[1-9][0-9]{0,8})\.(0|[1-9][0-9]{0,8})\.(0|[1-9][0-9]{0,8})$)");
const std::regex hexDigest(R"(^[a-f0-9]{64}$)");

}  // namespace orvo::patterns
