/*
 * Turns an argument list into updaterFlags, or into an error plus the text for standard error.
 * Each flag is split into name and value, looked up in kFlags and stored by its kind; numbers go
 * through a parser of their own. The loop keeps next on the first unread argument, so whatever
 * remains when it stops becomes the positional list. The first fault ends parsing and discards the
 * flags already read.
 */
#include "flags.h"

#include <array>
#include <limits>

#include "text.h"

namespace orvo {
namespace {

enum class flagKind { text, unsigned64 };

struct flagDefinition {
    std::string_view name;
    flagKind kind;
    std::string_view usage;
};

// Sorted by name: the usage summary lists them in this order.
constexpr std::array<flagDefinition, 3> kFlags{{
    {"current", flagKind::text, "installed Orvo version"},
    {"parent-pid", flagKind::unsigned64, "Orvo process to wait for"},
    {"payload", flagKind::text, "cached signed payload"},
}};

std::string usageText() {
    std::string out = "Usage of Orvo:\n";
    for (const auto& flag : kFlags) {
        out += "  -";
        out += flag.name;
        out += flag.kind == flagKind::text ? " string" : " uint";
        out += "\n    \t";
        out += flag.usage;
        out += '\n';
    }
    return out;
}

// Setting bit 0x20 lowers A to Z but also alters some other characters. None of those turns into a
// letter, so comparing the result with letters is sound.
constexpr char lowerAscii(char c) { return static_cast<char>(c | 0x20); }

// Underscores are digit separators only: each must sit between digits, or between a base
// prefix and a digit.
bool underscoresWellPlaced(std::string_view s) {
    char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
    std::size_t i = 0;
    bool hex = false;
    if (s.size() >= 2 && s[0] == '0' &&
        (lowerAscii(s[1]) == 'b' || lowerAscii(s[1]) == 'o' || lowerAscii(s[1]) == 'x')) {
        i = 2;
        // The prefix counts as a digit, which lets "0x_1f" pass while "1__2" and "1_" fail.
        saw = '0';
        hex = lowerAscii(s[1]) == 'x';
    }
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if ((c >= '0' && c <= '9') || (hex && lowerAscii(c) >= 'a' && lowerAscii(c) <= 'f')) {
            saw = '0';
        } else if (c == '_') {
            if (saw != '0') return false;
            saw = '_';
        } else {
            if (saw == '_') return false;
            saw = '!';
        }
    }
    return saw != '_';
}

// Digits are read left to right and the first fault decides: an overflow reached before a
// malformed character is "value out of range", the character first makes it "parse error".
Result<std::uint64_t> parseUnsigned(std::string_view text) {
    const Error parseError = errorOf(errorKind::numberParseError);
    if (text.empty()) return parseError;
    std::string_view digits = text;
    unsigned base = 10;
    if (text[0] == '0') {
        // Two characters are too few for a prefix and a digit. "0x" is therefore read as octal and
        // fails on the "x", while "0" alone leaves no digits and gives 0.
        const char marker = text.size() >= 3 ? lowerAscii(text[1]) : '\0';
        base = marker == 'b' ? 2 : marker == 'x' ? 16 : 8;
        digits.remove_prefix(marker == 'b' || marker == 'o' || marker == 'x' ? 2 : 1);
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t n = 0;
    bool underscores = false;
    for (const char c : digits) {
        unsigned digit;
        if (c == '_') {
            underscores = true;
            continue;
        } else if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (lowerAscii(c) >= 'a' && lowerAscii(c) <= 'z') {
            digit = static_cast<unsigned>(lowerAscii(c) - 'a') + 10;
        } else {
            return parseError;
        }
        // Letters up to z have values up to 35, so this one test refuses an "8" in octal, a "2" in
        // binary and a "g" in hex.
        if (digit >= base) return parseError;
        // Tests n * base + digit against the limit without computing it. At n =
        // 1844674407370955161 in decimal, a 5 still fits and gives 2^64-1, while a 6 is refused.
        if (n > (kMax - digit) / base) return errorOf(errorKind::numberOutOfRange);
        n = n * base + digit;
    }
    // Needs the whole text, since a prefix may stand before an underscore, and runs after the
    // digits, so an overflow is reported first.
    if (underscores && !underscoresWellPlaced(text)) return parseError;
    return n;
}

}  // namespace

Result<updaterFlags> parseUpdaterFlags(const std::vector<std::string>& args, std::string& diagnostics) {
    diagnostics.clear();
    const auto failed = [&](errorKind kind, std::initializer_list<std::string_view> detail) -> Error {
        Error error = errorOf(kind, detail);
        diagnostics = error.message + "\n" + usageText();
        return error;
    };

    updaterFlags flags;
    std::size_t next = 0;
    while (next < args.size()) {
        const std::string& arg = args[next];
        if (arg.size() < 2 || arg[0] != '-') break;
        std::size_t dashes = 1;
        if (arg[1] == '-') {
            dashes = 2;
            if (arg.size() == 2) {
                ++next;
                break;
            }
        }
        std::string_view name = std::string_view(arg).substr(dashes);
        if (name.empty() || name[0] == '-' || name[0] == '=') return failed(errorKind::flagBadSyntax, {arg});
        ++next;

        std::string value;
        bool hasValue = false;
        // Only the first "=" splits, so "-payload=a=b" stores "a=b".
        if (const auto equals = name.find('='); equals != std::string_view::npos) {
            value = name.substr(equals + 1);
            hasValue = true;
            name = name.substr(0, equals);
        }

        const flagDefinition* flag = nullptr;
        for (const auto& candidate : kFlags)
            if (candidate.name == name) flag = &candidate;
        if (flag == nullptr) {
            // Reached only because kFlags has no such name, and before a value is asked for, so
            // "-h" works as the last argument.
            if (name == "h" || name == "help") {
                diagnostics = usageText();
                return errorOf(errorKind::flagHelp);
            }
            return failed(errorKind::flagNotDefined, {name});
        }

        if (!hasValue) {
            if (next == args.size()) return failed(errorKind::flagNeedsArgument, {name});
            value = args[next++];
        }
        if (flag->kind == flagKind::unsigned64) {
            auto number = parseUnsigned(value);
            if (!number.ok()) {
                return failed(errorKind::flagInvalidValue,
                              {text::quoteForMessage(value), name, number.error().message});
            }
            flags.parentPid = number.value();
        } else if (name == "current") {
            flags.current = std::move(value);
        } else {
            // Every text flag except "current" ends here, so a new text row in kFlags needs its
            // own branch above.
            flags.payload = std::move(value);
        }
        flags.anyFlagGiven = true;
    }
    flags.positional.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
    return flags;
}

}  // namespace orvo
