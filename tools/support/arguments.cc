#include "arguments.h"

#include <algorithm>
#include <charconv>

namespace orvo::tool {

std::optional<std::string> parsedArguments::option(std::string_view name) const {
    const auto found = options.find(name);
    if (found == options.end()) return std::nullopt;
    return found->second;
}

Result<parsedArguments> parseArguments(std::span<const std::string> args, std::span<const std::string_view> knownOptions,
                                       std::size_t maxPositionals, std::span<const std::string_view> knownFlags) {
    parsedArguments parsed;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" has size 1 and so counts as a plain argument; after "--" everything does, a
        // second "--" included.
        const bool looksLikeOption = !optionsEnded && arg.size() > 1 && arg[0] == '-';
        if (!looksLikeOption) {
            if (parsed.positionals.size() == maxPositionals) return fail("unexpected argument " + quoteForMessage(arg));
            parsed.positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Help wins over whatever follows, but an error earlier in the arguments has already been
        // returned by then.
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            return parsed;
        }
        if (std::find(knownFlags.begin(), knownFlags.end(), arg) != knownFlags.end()) {
            if (!parsed.flags.insert(arg).second) return fail("option " + arg + " is given more than once");
            continue;
        }
        if (std::find(knownOptions.begin(), knownOptions.end(), arg) == knownOptions.end())
            return fail("unknown option " + quoteForMessage(arg));
        if (parsed.options.contains(arg)) return fail("option " + arg + " is given more than once");
        // The next argument is the value even when it starts with a dash: it may be a file name.
        if (i + 1 == args.size()) return fail("option " + arg + " needs a value");
        // The increment consumes the value, so the loop never judges it: in {"--out", "--help",
        // "a"} the text "--help" becomes the value of --out, and "a" is examined next.
        parsed.options.emplace(arg, args[++i]);
    }
    return parsed;
}

// Only the views are copied, not the characters, so the groups' text must outlive the returned
// list.
std::vector<std::string_view> optionList(std::initializer_list<std::span<const std::string_view>> groups) {
    std::vector<std::string_view> all;
    for (const auto group : groups) all.insert(all.end(), group.begin(), group.end());
    return all;
}

Result<std::string> requiredOption(const parsedArguments& parsed, std::string_view name) {
    if (auto value = parsed.option(name)) return *value;
    return fail("missing required option " + std::string(name));
}

Result<std::int64_t> parseWholeNumber(std::string_view option, std::string_view text, std::string_view what) {
    const auto malformed = [&] {
        return fail(std::string(option) + " needs a whole number of " + std::string(what) + ", got " + quoteForMessage(text));
    };
    const bool digitsOnly =
        !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    // A leading zero would make "010" mean ten here and eight to some readers; refuse it.
    if (!digitsOnly || (text.size() > 1 && text[0] == '0')) return malformed();
    std::int64_t value = 0;
    // Only digits reach this point, so overflow is the one way left to fail: 9223372036854775807
    // is accepted, 9223372036854775808 is reported as too large.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (ec == std::errc::result_out_of_range) return fail(std::string(option) + " is too large: " + quoteForMessage(text));
    if (ec != std::errc() || end != text.data() + text.size()) return malformed();
    return value;
}

Result<std::optional<std::int64_t>> optionalWholeNumber(const parsedArguments& parsed, std::string_view option,
                                                       std::string_view what) {
    const auto text = parsed.option(option);
    if (!text) return std::optional<std::int64_t>{};
    auto value = parseWholeNumber(option, *text, what);
    if (!value.ok()) return value.error();
    return std::optional<std::int64_t>{*value};
}

Result<std::optional<std::int64_t>> optionalNumberUpTo(const parsedArguments& parsed, std::string_view option,
                                                       std::string_view what, std::int64_t most,
                                                       std::string_view limitNote) {
    const auto value = optionalWholeNumber(parsed, option, what);
    const auto text = parsed.option(option);
    const auto tooLarge = [&] {
        return fail(std::string(option) + " is at most " + std::to_string(most) + " " + std::string(what) + " (" +
                    std::string(limitNote) + "), got " + quoteForMessage(*text));
    };
    if (!value.ok()) {
        // Beyond 64 bits is beyond the bound too, and says so in the same words.
        const bool digitsOnly = text && !text->empty() && (*text)[0] != '0' &&
                                std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; });
        if (digitsOnly) return tooLarge();
        return value.error();
    }
    if (*value && **value > most) return tooLarge();
    return value;
}

}  // namespace orvo::tool
