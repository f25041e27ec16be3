// Option parsing shared by the commands: "--name value" pairs in any order, plain arguments,
// and "--" to end the options so that a file name may start with a dash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "text.h"

namespace orvo::tool {

struct parsedArguments {
    std::map<std::string, std::string, std::less<>> options;  // "--name" -> value
    std::vector<std::string> positionals;
    bool help = false;  // "--help" or "-h" came where an option could; nothing after it was read
    std::set<std::string, std::less<>> flags;  // options without a value that were given

    std::optional<std::string> option(std::string_view name) const;
    bool flag(std::string_view name) const { return flags.contains(name); }
};

// Every option of `knownOptions` takes exactly one value; those of `knownFlags` (and "--help",
// "-h") take none. Names are given with their dashes. Unknown or repeated options, a missing
// value and more than `maxPositionals` plain arguments are errors.
Result<parsedArguments> parseArguments(std::span<const std::string> args, std::span<const std::string_view> knownOptions,
                                       std::size_t maxPositionals, std::span<const std::string_view> knownFlags = {});

// The accepted options of a command whose options come in several groups.
std::vector<std::string_view> optionList(std::initializer_list<std::span<const std::string_view>> groups);

// The value of an option that must be present.
Result<std::string> requiredOption(const parsedArguments& parsed, std::string_view name);

// A canonical non-negative decimal integer that fits 64 bits: digits only, no sign, no leading
// zero. `what` describes the unit for the message ("seconds since 1970", "days").
Result<std::int64_t> parseWholeNumber(std::string_view option, std::string_view text, std::string_view what);

// An optional numeric option: absent gives nullopt, present but malformed gives the error.
Result<std::optional<std::int64_t>> optionalWholeNumber(const parsedArguments& parsed, std::string_view option,
                                                       std::string_view what);

// The same for an option whose value is used in arithmetic on times (hours or days added to a
// clock reading, seconds turned into milliseconds): a value above `most` is refused here, so
// that nothing later can overflow. `limitNote` says why the bound exists.
Result<std::optional<std::int64_t>> optionalNumberUpTo(const parsedArguments& parsed, std::string_view option,
                                                       std::string_view what, std::int64_t most,
                                                       std::string_view limitNote);

// Every text the tool did not write reaches a message or standard output through the core's
// quoting, so that a file name, a header or a version string can neither break a line nor
// drive the terminal.
using text::escapeForMessage;
using text::quoteForMessage;

}  // namespace orvo::tool
