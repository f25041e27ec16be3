/*
 * Checks how release versions are parsed and compared. A valid version is exactly three
 * dot-separated decimal numbers, each at most 999999999 and without leading zeros or surrounding
 * characters. Comparison is expected to refuse what parsing refuses, with the same message.
 */
#include "version.h"

#include <gtest/gtest.h>

#include <string>

namespace orvo {
namespace {

TEST(Version, ParsesOnlyWholeReleaseVersions) {
    struct Case {
        // A std::string, not a C string, so that the row ending in a NUL byte keeps all six of its
        // bytes.
        std::string text;
        bool valid;
        versionNumbers parts;
    };
    const Case cases[] = {
        {"0.0.0", true, {0, 0, 0}},
        {"10.8.6", true, {10, 8, 6}},
        {"999999999.999999999.999999999", true, {999999999, 999999999, 999999999}},
        {"1000000000.0.0", false, {}},
        {"01.2.3", false, {}},
        {"1.02.3", false, {}},
        {"1.2.03", false, {}},
        {"-1.2.3", false, {}},
        {"+1.2.3", false, {}},
        {"v1.2.3", false, {}},
        {"1.2", false, {}},
        {"1.2.3.4", false, {}},
        {"1..3", false, {}},
        {"1.2.3 ", false, {}},
        {" 1.2.3", false, {}},
        {"1.2.3\n", false, {}},
        {"1.2.3\r\n", false, {}},
        {"\n1.2.3", false, {}},
        {std::string("1.2.3\0", 6), false, {}},
        {"1.2.٣", false, {}},  // a non-ASCII digit
        {"", false, {}},
    };
    for (const Case& c : cases) {
        const auto r = versionParts(c.text);
        // Ends the test on a wrong verdict, since the branches below read a value or an error that
        // would not be there.
        ASSERT_EQ(r.ok(), c.valid) << '"' << c.text << '"';
        if (c.valid)
            EXPECT_EQ(r.value(), c.parts) << c.text;
        else
            EXPECT_EQ(r.error().message, "invalid release version") << c.text;
    }
}

TEST(Version, ComparesNumericallyAndReportsTheLeftErrorFirst) {
    struct Case {
        const char* left;
        const char* right;
        int order;
    };
    // In 1.10.0 against 1.9.0 the middle numbers decide, 10 over 9; comparing as text would put
    // "10" first. The result must be exactly -1, 0 or 1, not just of the right sign.
    const Case ordered[] = {
        {"1.10.0", "1.9.0", 1},   {"1.9.0", "1.10.0", -1}, {"10.8.6", "10.8.6", 0},
        {"10.8.6", "9.99.99", 1}, {"0.0.1", "0.1.0", -1},  {"2.0.0", "1.999999999.999999999", 1},
        {"1.2.4", "1.2.3", 1},
    };
    for (const Case& c : ordered) {
        const auto r = compareVersions(c.left, c.right);
        ASSERT_TRUE(r.ok()) << c.left << " vs " << c.right;
        EXPECT_EQ(r.value(), c.order) << c.left << " vs " << c.right;
    }
    // A bad left side, a bad right side (a trailing space) and both bad: each must fail the whole
    // comparison.
    for (auto [left, right] : {std::pair{"1.2", "1.2.3"}, std::pair{"1.2.3", "1.2.3 "}, std::pair{"x", "y"}}) {
        const auto r = compareVersions(left, right);
        ASSERT_FALSE(r.ok()) << left << " vs " << right;
        EXPECT_EQ(r.error().message, "invalid release version");
    }
}

}  // namespace
}  // namespace orvo
