// The two process-wide patterns: built once, on first use, and only read afterwards, so any
// thread may match against them without a lock. A match is always against the whole text, so a
// trailing line break is never accepted.
#pragma once

#include "pattern.h"

namespace orvo::patterns {

// Three dot-separated parts, each "0" or one to nine digits without a leading zero.
const pattern& releaseVersion();

// Exactly 64 lowercase hexadecimal digits.
const pattern& hexDigest();

// Builds both, the release version pattern first. The program calls it at start-up so that no
// later reader pays for it; nothing is built during static initialisation.
void prepare();

}  // namespace orvo::patterns
