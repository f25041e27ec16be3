/*
 * Tests the small pattern engine in three ways: a table of sources and texts with the expected
 * answer, a list of sources that must not compile, and a comparison with std::regex on generated
 * texts. The comparison covers the program's own release version and digest patterns, whose
 * accepted language has to equal that of the expressions written out beside them.
 */
#include "pattern.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "patterns.h"

namespace orvo {
namespace {

// A source that does not compile records a failure and counts as no match, so matches() is not
// called on a failed result.
bool matches(std::string_view source, std::string_view text) {
    auto compiled = pattern::compile(source);
    EXPECT_TRUE(compiled.ok()) << source;
    return compiled.ok() && compiled->matches(text);
}

TEST(Pattern, MatchesTheWholeTextOnly) {
    const struct {
        const char* source;
        const char* text;
        bool expected;
    } cases[] = {
        {"abc", "abc", true},         {"abc", "abcd", false},      {"abc", "ab", false},
        {"^a$", "a", true},           {"^a$", "a\n", false},       {"a.c", "a\nc", true},
        {"[a-c]{2}", "cb", true},     {"[a-c]{2}", "cd", false},   {"[^a-c]", "d", true},
        {"[^a-c]", "b", false},       {"a|bc", "bc", true},        {"a|bc", "abc", false},
        {"(ab|a)(bc)?", "abc", true}, {"x{0,2}y", "y", true},      {"x{0,2}y", "xxxy", false},
        {"\\.", ".", true},           {"\\.", "x", false},         {"(a?){3}", "", true},
        {"[]a]", "]", true},          {"[a-]", "-", true},         {"", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(matches(c.source, c.text), c.expected) << c.source << " ~ " << c.text;
}

TEST(Pattern, RefusesWhatItDoesNotSupport) {
    for (const char* source : {"a*", "a+", "a{2,}", "(a", "a)", "[a", "a{3,2}", "{2}", "a\\", "^*", "a??", "[z-a]",
                               "a{2000}"}) {
        auto compiled = pattern::compile(source);
        ASSERT_FALSE(compiled.ok()) << source;
        // rfind with position 0 can match at the start alone, which makes this a prefix test; the
        // byte number after it is left open.
        EXPECT_EQ(compiled.error().message.rfind("invalid pattern at byte ", 0), 0u) << compiled.error().message;
    }
}

// The program's own patterns agree with the standard engine on texts made to sit near their
// edges: digits, dots, hex letters, signs, blanks and line breaks in every length up to 70.
TEST(Pattern, AgreesWithTheStandardEngineOnTheProgramsPatterns) {
    const std::pair<const pattern*, std::regex> pairs[] = {
        {&patterns::releaseVersion(),
         std::regex(R"(^(0|[1-9][0-9]{0,8})\.(0|[1-9][0-9]{0,8})\.(0|[1-9][0-9]{0,8})$)")},
        {&patterns::hexDigest(), std::regex(R"(^[a-f0-9]{64}$)")},
    };
    // The order matters to the picks below: indexes 0 to 9 are digits and 10 is the dot, so % 10
    // gives a digit, % 11 a digit or a dot, and 10 + ... a character other than a digit.
    const std::string alphabet = "0123456789.abcdefABv +-\n\xC3";
    // The fixed seed gives the same texts in each run, so a disagreement can be reproduced.
    std::mt19937 random(12345);
    for (int round = 0; round < 40000; ++round) {
        std::string text;
        if (round % 3 == 0) {
            // Version-shaped: three or four runs of 1 to 11 digits, leading zeros included.
            const int parts = 3 + static_cast<int>(random() % 4 == 0);
            for (int part = 0; part < parts; ++part) {
                if (part > 0) text.push_back('.');
                for (std::size_t i = 0, n = 1 + random() % 11; i < n; ++i) text.push_back(alphabet[random() % 10]);
            }
            if (random() % 8 == 0) text.push_back(alphabet[10 + random() % (alphabet.size() - 10)]);
        } else {
            // Lengths 0 to 70 lie on both sides of the 64 digits of a digest.
            const std::size_t length = random() % 71;
            const bool digitsMostly = round % 3 == 1;
            for (std::size_t i = 0; i < length; ++i) {
                const std::size_t pick = digitsMostly && random() % 8 != 0 ? random() % 11 : random() % alphabet.size();
                text.push_back(alphabet[pick]);
            }
        }
        for (const auto& [ours, standard] : pairs)
            ASSERT_EQ(ours->matches(text), std::regex_match(text, standard)) << '"' << text << '"';
    }
    // Random texts seldom reach these edges, nine digits in a part and exactly 64 hex digits, so
    // both are checked directly.
    EXPECT_TRUE(patterns::releaseVersion().matches("999999999.0.10"));
    EXPECT_TRUE(patterns::hexDigest().matches(std::string(64, 'f')));
}

}  // namespace
}  // namespace orvo
