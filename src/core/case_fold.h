// Case-insensitive comparison of texts as Windows users see names: simple Unicode case folding,
// one code point to one code point, so a comparison never changes a text's length in code
// points ("Straße" and "STRASSE" differ; "STRASSE" and "strasse" do not).
#pragma once

#include <string_view>

namespace orvo {

// The simple case folding of one code point (statuses C and S of the Unicode case folding
// data); a code point without a folding, and any value outside the code space, is returned
// unchanged.
char32_t simpleCaseFold(char32_t c);

// True when both UTF-8 texts have the same number of code points and each pair folds to the
// same code point. An invalid UTF-8 sequence reads as U+FFFD, as everywhere else in the system.
bool equalFold(std::string_view left, std::string_view right);

}  // namespace orvo
