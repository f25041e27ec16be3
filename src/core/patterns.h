// The two process-wide patterns: built once while the program starts and only read afterwards,
// so any thread may match against them without a lock. Both are meant for std::regex_match,
// which demands that the whole text match; a trailing line break is therefore never accepted.
// Another unit's static initialisation must not use them: only this unit fixes their order.
#pragma once

#include <regex>

namespace orvo::patterns {

// Three dot-separated parts, each "0" or one to nine digits without a leading zero.
extern const std::regex releaseVersion;

// Exactly 64 lowercase hexadecimal digits.
extern const std::regex hexDigest;

}  // namespace orvo::patterns
