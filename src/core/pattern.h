// A small regular-expression matcher for the fixed patterns of this program. The standard
// library's engine drags about a megabyte of locale machinery into a static Windows build; an
// installer is downloaded before anything else, so these few patterns get an engine of their own.
//
// Syntax: literal bytes, "\" followed by any character (that character literally), "." (any
// byte), bracket classes of single bytes and ranges ("[a-f0-9]", "[^x]"), groups "(...)",
// alternation "|", the anchors "^" and "$", and the bounded quantifiers "?", "{n}" and "{m,n}".
// Unbounded repetition ("*", "+", "{m,}") is refused: with every repetition bounded the work and
// the recursion depth of a match are bounded by the pattern, whatever the text.
// Matching is always against the whole text, bytes compared as they are (no locale, no case
// folding); "^" and "$" only match at the start and the end of the text.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace orvo {

class pattern {
public:
    // "invalid pattern at byte N: <reason>" for syntax outside the subset above.
    static Result<pattern> compile(std::string_view source);

    bool matches(std::string_view text) const;

    struct item;
    using sequence = std::vector<item>;

private:
    explicit pattern(std::vector<sequence> alternatives);
    std::shared_ptr<const std::vector<sequence>> alternatives_;
};

}  // namespace orvo
