#include "case_fold.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(CaseFold, ComparesCodePointByCodePoint) {
    struct foldCase {
        std::string_view left;
        std::string_view right;
        bool equal;
    };
    const foldCase cases[] = {
        {"", "", true},
        {"Orvo", "oRVO", true},
        {"Orvo", "Orv", false},
        {"@[`{", "@[`{", true},
        {"@", "`", false},              // neighbours of the ASCII letters do not fold
        {"ÉCOLE ÀÞ", "école àþ", true},  // Latin-1
        {"×", "÷", false},              // the two Latin-1 signs between the letter blocks
        {"ŁÓDŹ ŶĲ", "łódź ŷĳ", true},    // Latin Extended-A, pairs one apart
        {"ǄƏƷ", "ǆəʒ", true},            // Latin Extended-B, irregular distances
        {"Ÿ", "ÿ", true},
        {"ſ", "S", true},               // long s folds to s
        {"K", "k", true},          // Kelvin sign
        {"ΣΊΣΥΦΟΣ", "σίσυφος", true},    // both sigma forms
        {"ς", "Σ", true},
        {"ẞ", "ß", true},               // status S: capital sharp s
        {"Straße", "STRASSE", false},   // full folding would say equal; simple does not
        {"İ", "i", false},              // only Turkic folding joins these
        {"ПРИВЕТ", "привет", true},
        {"\xff", "\xfe", true},         // both invalid: both read as U+FFFD
        {"a\xff", "a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equalFold(c.left, c.right), c.equal) << c.left << " | " << c.right;
        EXPECT_EQ(equalFold(c.right, c.left), c.equal) << c.right << " | " << c.left;
    }
}

// A folded code point is its own folding: overlapping or misplaced runs in the table would
// break this somewhere in the code space.
TEST(CaseFold, FoldingIsIdempotentOverTheCodeSpace) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const char32_t folded = simpleCaseFold(c);
        ASSERT_EQ(simpleCaseFold(folded), folded) << std::hex << static_cast<unsigned>(c);
    }
    EXPECT_EQ(simpleCaseFold(0x110000), char32_t{0x110000});
}

}  // namespace
}  // namespace orvo
