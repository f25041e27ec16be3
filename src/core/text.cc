/*
 * Turns text between UTF-8, UTF-16 and escaped message form, and tests or trims it by character
 * class. Code that needs whole characters of UTF-8 steps through its input with decodeUtf8, which
 * reports a length of at least 1 even for a bad byte, so those loops move forward on any input.
 * The three message functions differ only in the mode they hand to appendEscaped, which asks
 * isPrintable what may stay as it is. The ASCII helpers work on single bytes and decode nothing.
 */
#include "text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace orvo::text {
namespace {

// Both ends are inclusive. Sixteen bits are enough for the table that isPrintable consults below
// 0x10000; code points from there up need the wider struct.
struct printableRange16 {
    std::uint16_t first, last;
};
struct printableRange32 {
    std::uint32_t first, last;
};
#include "printable_ranges.inc"

// Binary search that needs the ranges sorted by `first` and not overlapping. It finds the first
// range that starts after `c`, then tests the one before it: with ranges 5-8 and 12-20, the value
// 10 lands on 12-20, steps back to 5-8 and fails because 10 > 8.
template <class Range, std::size_t N>
bool inRanges(const Range (&ranges)[N], char32_t c) {
    const auto after = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                        [](char32_t value, const Range& range) { return value < range.first; });
    // When `after` is the first range, `c` lies below the whole table and there is no previous
    // range to look at.
    return after != std::begin(ranges) && c <= std::prev(after)->last;
}

// Writes exactly `width` digits, highest first, so leading zeros are kept: 0x85 with width 4
// shifts by 12, 8, 4 and 0 and gives 0085.
void appendHexEscape(std::string& out, std::string_view prefix, unsigned value, int width) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += prefix;
    for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// Selects which of the backslash and the double quote get a backslash: quoted both, bare only the
// backslash, path only the double quote.
enum class escapes { quoted, bare, path };

void appendEscaped(std::string& out, std::string_view s, escapes mode) {
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t length = 0;
        const char32_t c = decodeUtf8(s, pos, length);
        const unsigned char byte = static_cast<unsigned char>(s[pos]);
        // Length 1 tells a byte that failed to decode from a genuine U+FFFD in the text, which
        // takes three bytes and goes on to the printable test.
        if (c == kReplacement && length == 1) {
            appendHexEscape(out, "\\x", byte, 2);
        } else if ((c == '\\' && mode != escapes::path) || (c == '"' && mode != escapes::bare)) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            switch (c) {
                case '\a': out += "\\a"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\v': out += "\\v"; break;
                default: appendHexEscape(out, "\\x", byte, 2);
            }
        } else if (isPrintable(c)) {
            out.append(s.substr(pos, length));
        } else if (c < 0x10000) {
            appendHexEscape(out, "\\u", static_cast<unsigned>(c), 4);
        } else {
            appendHexEscape(out, "\\U", static_cast<unsigned>(c), 8);
        }
        pos += length;
    }
}

}  // namespace

// Needs `pos` below s.size(). E2 82 AC shows the steps: the lead byte gives 2, the next makes
// 0x82, the last makes 0x20AC, with length 3.
char32_t decodeUtf8(std::string_view s, std::size_t pos, std::size_t& length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    // Set before any check so that each failure return consumes just the one byte; decoding then
    // resumes at the byte after it.
    length = 1;
    if (b0 < 0x80) return b0;
    std::size_t need = 0;
    char32_t c = 0;
    char32_t min = 0;
    // C0 and C1 could only begin overlong two-byte forms, and bytes above F4 only values past
    // U+10FFFF, so they are refused as lead bytes, as are stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) { need = 1; c = b0 & 0x1F; min = 0x80; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { need = 2; c = b0 & 0x0F; min = 0x800; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { need = 3; c = b0 & 0x07; min = 0x10000; }
    else return kReplacement;
    if (pos + need >= s.size()) return kReplacement;
    for (std::size_t i = 1; i <= need; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return kReplacement;
        c = (c << 6) | (b & 0x3F);
    }
    // `min` catches overlong forms the lead byte does not reveal: E0 80 80 decodes to 0, below
    // 0x800. Surrogates are refused because UTF-8 may not encode them.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
    length = need + 1;
    return c;
}

bool isUnicodeSpace(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool isPrintable(char32_t c) {
    return c < 0x10000 ? inRanges(kPrintableBelow10000, c) : inRanges(kPrintableAbove10000, c);
}

// The result is a view into `s`, so it lives no longer than the caller's bytes. Text of white
// space alone gives an empty view, since the first loop then moves `start` to the end.
std::string_view trimUnicodeSpace(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t len = 0;
        const char32_t c = decodeUtf8(s, start, len);
        if (!isUnicodeSpace(c)) break;
        start += len;
    }
    std::size_t end = s.size();
    while (end > start) {
        // Step back to the start of the last character: at most three continuation bytes.
        std::size_t begin = end - 1;
        while (begin > start && end - begin < 4 && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) --begin;
        std::size_t len = 0;
        const char32_t c = decodeUtf8(s, begin, len);
        // For "a", a space and a lone 0x80, the step back reaches the space, which decodes to one
        // byte and ends short of `end`. Trimming stops there, so the space before the bad byte
        // stays.
        if (begin + len != end) break;  // the tail is not one whole character
        if (!isUnicodeSpace(c)) break;
        end = begin;
    }
    return s.substr(start, end - start);
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::u16string utf8ToUtf16(std::string_view s) {
    std::u16string out;
    // An upper bound: no character takes more UTF-16 units than it had UTF-8 bytes.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 0;
        const char32_t c = decodeUtf8(s, i, len);
        i += len;
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600 after the subtraction; its upper ten bits, 0x3D, give D83D and
            // its lower ten, 0x200, give DE00.
            const char32_t v = c - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // The bound on i + 1 comes before the read of the next unit, so a high surrogate at the
        // very end falls to the next branch and becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

// Counts by the same decoding as utf8ToUtf16, so the result equals the size of that function's
// output, invalid bytes included at one unit each.
std::size_t utf16Length(std::string_view s) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 0;
        const char32_t c = decodeUtf8(s, i, len);
        i += len;
        units += c >= 0x10000 ? 2 : 1;
    }
    return units;
}

std::string quoteForMessage(std::string_view s) {
    std::string out = "\"";
    appendEscaped(out, s, escapes::quoted);
    out += '"';
    return out;
}

std::string escapePathForMessage(std::string_view s) {
    std::string out;
    appendEscaped(out, s, escapes::path);
    return out;
}

std::string escapeForMessage(std::string_view s) {
    std::string out;
    appendEscaped(out, s, escapes::bare);
    return out;
}

std::string asciiLowercase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = asciiLower(c);
    return out;
}

bool equalAsciiFold(std::string_view left, std::string_view right) {
    // Folding ASCII letters never changes the byte count, so different sizes settle the answer and
    // the loop can index both sides.
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i)
        if (asciiLower(left[i]) != asciiLower(right[i])) return false;
    return true;
}

std::string_view trimAscii(std::string_view s, std::string_view blanks) {
    const std::size_t first = s.find_first_not_of(blanks);
    // After this return at least one byte is not a blank, so find_last_not_of below must find
    // something.
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

}  // namespace orvo::text
