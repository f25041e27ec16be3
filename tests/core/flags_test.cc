/*
 * Runs whole argument lists through parseUpdaterFlags and compares either the parsed flags or the
 * error text, along with the diagnostics string the parser fills. The first table covers flag
 * syntax, where parsing stops, number formats and the wording of errors. The second looks only at
 * quoting, by giving -parent-pid values that are not numbers and reading them back from the
 * message. Both tables hold exact text, so a change of wording in the parser shows up here.
 */
#include "flags.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using args = std::vector<std::string>;

// Expected byte for byte, so the tabs and the final line feed count.
constexpr std::string_view kUsage =
    "Usage of Orvo:\n"
    "  -current string\n"
    "    \tinstalled Orvo version\n"
    "  -parent-pid uint\n"
    "    \tOrvo process to wait for\n"
    "  -payload string\n"
    "    \tcached signed payload\n";

// For a failing row the flags stay empty and are not compared. The empty error text of a passing
// row selects the branch that compares them.
struct parsed {
    updaterFlags flags;
    std::string error;  // empty when the parse succeeds
};

// Expected flags when at least one flag was set. The fourth member is true even if the values are
// empty or zero, so "-current=" and "-parent-pid=0" differ from an empty list. The braces fill
// members by position, so the order must match updaterFlags.
updaterFlags given(std::string current, std::string payload, std::uint64_t pid, args positional = {}) {
    return {std::move(current), std::move(payload), pid, true, std::move(positional)};
}

// The fourth member is false when no flag was set before the flags ended, as with "--" alone or a
// list that starts with a plain word.
updaterFlags noFlags(args positional = {}) { return {"", "", 0, false, std::move(positional)}; }

TEST(Flags, ParsesArgumentLists) {
    // Flags end at the first plain word, at a lone "-" or at "--"; that "--" is dropped, while the
    // other two stay in the positional list. Numbers may carry single underscores between digits
    // or just after a base prefix: "0x_1_f" is 31. A leading zero means octal, so "017" is 15 and
    // "08" fails. Overflow is reported ahead of a bad character after it, so
    // "99999999999999999999x" is out of range and not a parse error.
    const std::pair<args, parsed> cases[] = {
        {{}, {noFlags(), ""}},
        {{"-current", "10.9.3", "-payload", "C:\\x\\y.exe", "-parent-pid", "1234"},
         {given("10.9.3", "C:\\x\\y.exe", 1234), ""}},
        {{"--current=10.9.3", "--parent-pid=7"}, {given("10.9.3", "", 7), ""}},
        {{"-current="}, {given("", "", 0), ""}},
        {{"-current=a=b"}, {given("a=b", "", 0), ""}},
        {{"-payload", "-current"}, {given("", "-current", 0), ""}},  // the next argument is the value
        {{"-current=1", "-current=2"}, {given("2", "", 0), ""}},
        {{"--"}, {noFlags(), ""}},
        {{"--", "-current=1"}, {noFlags({"-current=1"}), ""}},
        {{"-current=1", "--", "--"}, {given("1", "", 0, {"--"}), ""}},
        {{"-", "-current=1"}, {noFlags({"-", "-current=1"}), ""}},
        {{"word"}, {noFlags({"word"}), ""}},
        {{"-current=1", "word", "-payload=x"}, {given("1", "", 0, {"word", "-payload=x"}), ""}},
        // Unsigned numbers: bases, separators, limits.
        {{"-parent-pid=0"}, {given("", "", 0), ""}},
        {{"-parent-pid=0x1F"}, {given("", "", 31), ""}},
        {{"-parent-pid=0XfF"}, {given("", "", 255), ""}},
        {{"-parent-pid=0o17"}, {given("", "", 15), ""}},
        {{"-parent-pid=017"}, {given("", "", 15), ""}},
        {{"-parent-pid=0b101"}, {given("", "", 5), ""}},
        {{"-parent-pid=1_000"}, {given("", "", 1000), ""}},
        {{"-parent-pid=0x_1_f"}, {given("", "", 31), ""}},
        {{"-parent-pid=18446744073709551615"}, {given("", "", UINT64_MAX), ""}},
        {{"-parent-pid=0xffffffffffffffff"}, {given("", "", UINT64_MAX), ""}},
        {{"-parent-pid=18446744073709551616"},
         {{}, "invalid value \"18446744073709551616\" for flag -parent-pid: value out of range"}},
        {{"-parent-pid=0x10000000000000000"},
         {{}, "invalid value \"0x10000000000000000\" for flag -parent-pid: value out of range"}},
        {{"-parent-pid", "99999999999999999999x"},
         {{}, "invalid value \"99999999999999999999x\" for flag -parent-pid: value out of range"}},
        {{"-parent-pid="}, {{}, "invalid value \"\" for flag -parent-pid: parse error"}},
        {{"-parent-pid=0x"}, {{}, "invalid value \"0x\" for flag -parent-pid: parse error"}},
        {{"-parent-pid=08"}, {{}, "invalid value \"08\" for flag -parent-pid: parse error"}},
        {{"-parent-pid=0b2"}, {{}, "invalid value \"0b2\" for flag -parent-pid: parse error"}},
        {{"-parent-pid=+1"}, {{}, "invalid value \"+1\" for flag -parent-pid: parse error"}},
        {{"-parent-pid=-1"}, {{}, "invalid value \"-1\" for flag -parent-pid: parse error"}},
        {{"-parent-pid= 1"}, {{}, "invalid value \" 1\" for flag -parent-pid: parse error"}},
        {{"-parent-pid=1_"}, {{}, "invalid value \"1_\" for flag -parent-pid: parse error"}},
        {{"-parent-pid=1__0"}, {{}, "invalid value \"1__0\" for flag -parent-pid: parse error"}},
        {{"-parent-pid=_1"}, {{}, "invalid value \"_1\" for flag -parent-pid: parse error"}},
        {{"-parent-pid=0x_"}, {{}, "invalid value \"0x_\" for flag -parent-pid: parse error"}},
        {{"-parent-pid=12a"}, {{}, "invalid value \"12a\" for flag -parent-pid: parse error"}},
        {{"-parent-pid", "1\"\\\n\t\r\x01\x7f\xff\xc2\x85\xc3\xa9"},
         {{}, "invalid value \"1\\\"\\\\\\n\\t\\r\\x01\\x7f\\xff\\u0085\xc3\xa9\" for flag -parent-pid: parse error"}},
        // Syntax and name errors.
        {{"---current=1"}, {{}, "bad flag syntax: ---current=1"}},
        {{"-=x"}, {{}, "bad flag syntax: -=x"}},
        {{"--=x"}, {{}, "bad flag syntax: --=x"}},
        {{"-current=1", "-verbose"}, {{}, "flag provided but not defined: -verbose"}},
        {{"-Current=1"}, {{}, "flag provided but not defined: -Current"}},
        {{"-current"}, {{}, "flag needs an argument: -current"}},
        {{"-current=1", "--parent-pid"}, {{}, "flag needs an argument: -parent-pid"}},
        {{"-h"}, {{}, "flag: help requested"}},
        {{"--help=yes", "-bogus"}, {{}, "flag: help requested"}},
    };
    for (const auto& [input, expected] : cases) {
        // Starts non-empty so that a successful parse is seen to clear the string.
        std::string diagnostics = "stale";
        const auto result = parseUpdaterFlags(input, diagnostics);
        const std::string label = ::testing::PrintToString(input);
        if (expected.error.empty()) {
            ASSERT_TRUE(result.ok()) << label << ": " << result.error().message;
            EXPECT_EQ(result.value(), expected.flags) << label;
            EXPECT_EQ(diagnostics, "") << label;
        } else {
            ASSERT_FALSE(result.ok()) << label;
            EXPECT_EQ(result.error().message, expected.error) << label;
            // Help gives the usage text alone; the other failures put their message and a line
            // feed before it.
            const bool help = expected.error == "flag: help requested";
            EXPECT_EQ(diagnostics, help ? std::string(kUsage) : expected.error + "\n" + std::string(kUsage)) << label;
        }
    }
}

// The value in an error is quoted so that it shows what was typed: printable characters as they
// are, every other one escaped.
TEST(Flags, QuotesTheValueShowingEveryCharacter) {
    const struct {
        const char* value;
        const char* quoted;
    } cases[] = {
        {"\xc3\xa9\xe6\x97\xa5 ~", "\"\xc3\xa9\xe6\x97\xa5 ~\""},          // letters, space, symbol
        {"\xef\xbf\xbd\xf0\x9f\x98\x80", "\"\xef\xbf\xbd\xf0\x9f\x98\x80\""},  // U+FFFD and an emoji are symbols
        {"\xf0\x9f\xab\xa8\xe0\xb3\xb3", "\"\xf0\x9f\xab\xa8\xe0\xb3\xb3\""},  // new in Unicode 15
        {"\xc2\x85\xc2\xa0\xc2\xad", "\"\\u0085\\u00a0\\u00ad\""},           // C1 control, no-break space, soft hyphen
        {"\xe2\x80\x8b\xe2\x80\xa8\xe2\x80\xa9\xe3\x80\x80\xef\xbb\xbf",
         "\"\\u200b\\u2028\\u2029\\u3000\\ufeff\""},                             // format, separators, spaces
        {"\xee\x80\x80\xcd\xb8\xef\xbf\xbe", "\"\\ue000\\u0378\\ufffe\""},     // private use, unassigned
        {"\xf3\xa0\x80\x81\xf3\xb0\x80\x80\xf4\x8f\xbf\xbf",
         "\"\\U000e0001\\U000f0000\\U0010ffff\""},                                // above U+FFFF
        {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},                                    // an encoded surrogate is no UTF-8
    };
    for (const auto& c : cases) {
        std::string diagnostics;
        // None of these values is a number, so each ends in a parse error whose message holds the
        // quoted form.
        const auto result = parseUpdaterFlags({"-parent-pid", c.value}, diagnostics);
        ASSERT_FALSE(result.ok()) << c.quoted;
        EXPECT_EQ(result.error().message, "invalid value " + std::string(c.quoted) + " for flag -parent-pid: parse error");
    }
}

}  // namespace
}  // namespace orvo
