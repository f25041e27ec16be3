/*
 * Checks command-line reading against tables of inputs and the exact text expected back. Rows that
 * succeed are compared by their result and rows that fail by the whole error message, so rewording
 * a message breaks a test just as a changed rule does. The first test covers options, flags and
 * plain arguments, the second the strict reading of whole numbers, and the third passes a parsed
 * command line on to the bounded number reader.
 */
#include "arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo::tool {
namespace {

// Names that take the next argument as their value, whatever it looks like: "--ca-file -ca.pem"
// yields the value "-ca.pem".
constexpr std::string_view kOptions[] = {"--ca-file", "--version"};
constexpr std::string_view kFlags[] = {"--allow-unsigned"};

// One row of the table. An empty `error` selects the success branch, so a row expected to fail
// must spell out its message.
struct argumentsCase {
    const char* name;
    std::vector<std::string> args;
    std::string error;  // empty: parses, to `shown`
    std::string shown;  // options, flags, positionals and help, as `describe` writes them
};

// Flattens a parse result into one comparable string. Every item but "help" ends in a space, so
// the expected strings need that trailing space too. Options come first whatever their place on
// the command line: "a.exe --ca-file ca.pem" gives "--ca-file=ca.pem [a.exe] ".
std::string describe(const parsedArguments& parsed) {
    std::string out;
    for (const auto& [name, value] : parsed.options) out += name + "=" + value + " ";
    for (const auto& flag : parsed.flags) out += flag + " ";
    for (const auto& positional : parsed.positionals) out += "[" + positional + "] ";
    if (parsed.help) out += "help";
    return out;
}

TEST(Arguments, TableOfCommandLines) {
    const argumentsCase cases[] = {
        {"options in any order", {"a.exe", "--version", "10.9.0", "--ca-file", "ca.pem"}, "",
         "--ca-file=ca.pem --version=10.9.0 [a.exe] "},
        {"a value that starts with a dash", {"--ca-file", "-ca.pem"}, "", "--ca-file=-ca.pem "},
        {"a flag", {"--allow-unsigned", "a.exe"}, "", "--allow-unsigned [a.exe] "},
        {"a lone dash is a plain argument", {"-"}, "", "[-] "},
        {"after -- a dash starts a file name", {"--", "--version"}, "", "[--version] "},
        {"help stops the reading", {"--help", "--unknown"}, "", "help"},
        {"-h is help too", {"a.exe", "-h"}, "", "[a.exe] help"},
        {"unknown option", {"--cafile", "x"}, "unknown option \"--cafile\"", ""},
        {"repeated option", {"--version", "1", "--version", "2"}, "option --version is given more than once", ""},
        {"repeated flag", {"--allow-unsigned", "--allow-unsigned"}, "option --allow-unsigned is given more than once", ""},
        {"missing value", {"a.exe", "--ca-file"}, "option --ca-file needs a value", ""},
        {"a flag takes no value", {"--allow-unsigned", "x", "y"}, "unexpected argument \"y\"", ""},
        {"too many plain arguments", {"a.exe", "b.exe"}, "unexpected argument \"b.exe\"", ""},
        {"a hostile argument is quoted", {"a", "\x1b[2J"}, "unexpected argument \"\\x1b[2J\"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The 1 allows a single plain argument. That is why "--allow-unsigned x y" complains about
        // "y": the flag leaves "x" to fill the only place.
        const auto parsed = parseArguments(c.args, kOptions, 1, kFlags);
        if (c.error.empty()) {
            // ASSERT rather than EXPECT, because the next line dereferences the result; a failure
            // here also ends the test before the remaining rows.
            ASSERT_TRUE(parsed.ok()) << parsed.error().message;
            EXPECT_EQ(describe(*parsed), c.shown);
        } else {
            ASSERT_FALSE(parsed.ok());
            EXPECT_EQ(parsed.error().message, c.error);
        }
    }
}

TEST(Arguments, WholeNumbers) {
    struct numberCase {
        const char* text;
        std::int64_t value;  // -1: refused with `error`
        const char* error;
    };
    // The two ways to fail have different messages: INT64_MAX passes and one more is "too large",
    // while a sign, an exponent, a leading zero or empty text is not a whole number at all.
    const numberCase cases[] = {
        {"0", 0, ""},
        {"9223372036854775807", INT64_MAX, ""},
        {"9223372036854775808", -1, "--valid-days is too large: \"9223372036854775808\""},
        {"007", -1, "--valid-days needs a whole number of days, got \"007\""},
        {"-1", -1, "--valid-days needs a whole number of days, got \"-1\""},
        {"+1", -1, "--valid-days needs a whole number of days, got \"+1\""},
        {"1e3", -1, "--valid-days needs a whole number of days, got \"1e3\""},
        {"", -1, "--valid-days needs a whole number of days, got \"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto value = parseWholeNumber("--valid-days", c.text, "days");
        if (c.value >= 0) {
            ASSERT_TRUE(value.ok()) << value.error().message;
            EXPECT_EQ(*value, c.value);
        } else {
            ASSERT_FALSE(value.ok());
            EXPECT_EQ(value.error().message, c.error);
        }
    }
}

// Hours that would be multiplied into seconds: the bound and beyond it, where 3600 times the value
// wraps around (2562047788015216) or the value itself fills 64 bits.
TEST(Arguments, NumbersWithAnUpperBound) {
    constexpr std::string_view kHours[] = {"--min-valid-hours"};
    struct boundCase {
        const char* text;  // nullptr: the option is absent
        std::int64_t value;  // -1: refused with `error`, -2: absent
        const char* error;
    };
    const std::string tooLarge = "--min-valid-hours is at most 2160 hours (90 days of validity), got ";
    // 2160 is 90 days times 24 hours. 2562047788015216 times 3600 is 9223372036854777600, just
    // above INT64_MAX, so a bound checked after multiplying could be fooled. Even a number too
    // long for 64 bits must give the upper-bound message.
    const boundCase cases[] = {
        {nullptr, -2, ""},
        {"0", 0, ""},
        {"2160", 2160, ""},
        {"2161", -1, "\"2161\""},
        {"2562047788015216", -1, "\"2562047788015216\""},
        {"9223372036854775807", -1, "\"9223372036854775807\""},
        {"99999999999999999999999", -1, "\"99999999999999999999999\""},
        {"-1", -1, "--min-valid-hours needs a whole number of hours, got \"-1\""},
        {"024", -1, "--min-valid-hours needs a whole number of hours, got \"024\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "absent");
        std::vector<std::string> args;
        if (c.text) args = {"--min-valid-hours", c.text};
        const auto parsed = parseArguments(args, kHours, 0);
        ASSERT_TRUE(parsed.ok());
        const auto value = optionalNumberUpTo(*parsed, "--min-valid-hours", "hours", 2160, "90 days of validity");
        // Absence counts as success: -2 and the values from 0 up take this branch, and value_or
        // turns an empty result into the row's -2.
        if (c.value >= -2 && c.value != -1) {
            ASSERT_TRUE(value.ok()) << value.error().message;
            EXPECT_EQ(value->value_or(-2), c.value);
        } else {
            ASSERT_FALSE(value.ok());
            // A cell starting with "--" is a complete message; otherwise it is only the quoted
            // number, appended to the shared `tooLarge` text.
            const std::string expected = std::string(c.error).starts_with("--") ? c.error : tooLarge + c.error;
            EXPECT_EQ(value.error().message, expected);
        }
    }
}

}  // namespace
}  // namespace orvo::tool
