// The two process-wide patterns: built once while the program starts and only read afterwards,
// so any thread may match against them without a lock. A match is always against the whole
// text, so a trailing line break is never accepted.
// Another unit's static initialisation must not use them: only this unit fixes their order.
#pragma once

#include "pattern.h"

namespace orvo::patterns {

// Three dot-separated parts, each "0" or one to nine digits without a leading zero.
extern const pattern releaseVersion;

// Exactly 64 lowercase hexadecimal digits.
extern const pattern hexDigest;

}  // namespace orvo::patterns
