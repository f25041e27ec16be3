// Text helpers shared by the core, the Windows layer and the publisher's tool: UTF-8 decoding as
// the rest of the system reads it (an invalid sequence is one U+FFFD), Unicode white space
// trimming, UTF-8/UTF-16 conversion, and the ASCII-only case and blank rules of protocol texts
// (header names, URL schemes, proxy lists).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvo::text {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at `pos`; sets `length` to the bytes consumed (1 for an invalid
// sequence, which yields U+FFFD).
char32_t decodeUtf8(std::string_view s, std::size_t pos, std::size_t& length);

// The Unicode White_Space property (the ASCII blanks included).
bool isUnicodeSpace(char32_t c);

// Printable as Unicode 15.0 classes it: a letter, mark, number, punctuation or symbol, or U+0020.
// Other spaces, controls, format characters, surrogates, private use and unassigned code points
// are not.
bool isPrintable(char32_t c);

// Removes leading and trailing Unicode white space; invalid UTF-8 is never trimmed.
std::string_view trimUnicodeSpace(std::string_view s);

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string utf8ToUtf16(std::string_view s);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view s);

// Number of UTF-16 code units the text takes (a character outside the BMP counts two).
std::size_t utf16Length(std::string_view s);

void appendUtf8(std::string& out, char32_t c);

// Text this program did not write (a file name, an argument, a server's header, a string read
// from a file), made safe to show on a terminal or inside a one-line message. A terminal acts
// on more than the ASCII controls: C1 controls such as U+009B start escape sequences, and the
// bidirectional controls reorder what follows, so everything that is not printable is escaped.
// In double quotes, with \" and \\ escaped; \a \b \f \n \r \t \v; other ASCII control bytes and
// bytes that are not valid UTF-8 as \xNN; printable characters (isPrintable) as they are; every
// other character as \uXXXX, or \UXXXXXXXX above U+FFFF (lowercase hex digits).
std::string quoteForMessage(std::string_view s);

// A Windows path with the escapes of quoteForMessage (for a place between double quotes), but
// its backslashes as they are: they are the path's separators (a Windows name holds no control
// character that would make one ambiguous), so the path reads as the user types it.
std::string escapePathForMessage(std::string_view s);

// The same escapes without the quotes, and a double quote left as it is: for values shown on
// a line of their own, which keep their look when they are ordinary text.
std::string escapeForMessage(std::string_view s);

// A to Z become a to z; every other byte, those of UTF-8 sequences included, stays as it is.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string asciiLowercase(std::string_view s);

// Equal apart from the letter case of ASCII letters.
bool equalAsciiFold(std::string_view left, std::string_view right);

// Without the leading and trailing bytes that are among `blanks`: by default spaces and tabs, the
// blanks around HTTP header values and list items.
std::string_view trimAscii(std::string_view s, std::string_view blanks = " \t");

}  // namespace orvo::text
