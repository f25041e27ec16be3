#include "text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace orvo::text {
namespace {

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trimUnicodeSpace(" \t\r\n\v\f x y \xC2\xA0\xE3\x80\x80"), "x y");
    EXPECT_EQ(trimUnicodeSpace("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is no White_Space
    EXPECT_EQ(trimUnicodeSpace("\xFF x \xFF"), "\xFF x \xFF");              // invalid bytes are never trimmed
    EXPECT_EQ(trimUnicodeSpace("   "), "");
}

TEST(Text, AsciiCaseAndBlanksOnly) {
    EXPECT_EQ(asciiLowercase("No-Store \xC3\x84Z@["), "no-store \xC3\x84z@[");
    EXPECT_TRUE(equalAsciiFold("Content-LENGTH", "content-length"));
    EXPECT_FALSE(equalAsciiFold("code", "cod"));
    EXPECT_FALSE(equalAsciiFold("\xC3\x84", "\xC3\xA4"));  // A and a with diaeresis: not ASCII
    EXPECT_FALSE(equalAsciiFold("[", "{"));
    EXPECT_EQ(trimAscii(" \t no-store\t "), "no-store");
    EXPECT_EQ(trimAscii("\r\n value \r\n", " \t\r\n"), "value");
    EXPECT_EQ(trimAscii("\xC2\xA0x\n"), "\xC2\xA0x\n");
    EXPECT_EQ(trimAscii(" \t "), "");
}

TEST(Text, ConvertsBetweenUtf8AndUtf16) {
    EXPECT_EQ(utf8ToUtf16("a\xC3\xA9\xF0\x9F\x8C\x8D"), (std::u16string{u'a', 0xE9, 0xD83C, 0xDF0D}));
    EXPECT_EQ(utf8ToUtf16("a\xE2\x82"), (std::u16string{u'a', 0xFFFD, 0xFFFD}));
    EXPECT_EQ(utf16ToUtf8(std::u16string{u'a', 0xD800, u'b'}), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf16Length("a\xF0\x9F\x8C\x8D"), 3u);
}

TEST(Text, PrintableAsUnicode15ClassesIt) {
    // Category boundaries, and characters that Unicode 15 added (U+0CF3, U+1FAE8, U+31350..U+323AF).
    const std::pair<char32_t, bool> cases[] = {
        {0x1F, false},    {0x20, true},     {0x7E, true},     {0x7F, false},    {0x9F, false},
        {0xA0, false},    {0xA1, true},     {0xAD, false},    {0x0378, false},  {0x0CF3, true},
        {0x1680, false},  {0x200B, false},  {0x2028, false},  {0x2029, false},  {0x3000, false},
        {0xD800, false},  {0xDFFF, false},  {0xE000, false},  {0xFEFF, false},  {0xFFFD, true},
        {0xFFFE, false},  {0x10000, true},  {0x1F600, true},  {0x1FAE8, true},  {0x1FAE9, false},
        {0x31350, true},  {0x323AF, true},  {0x323B0, false}, {0xE0001, false}, {0xE0100, true},
        {0xF0000, false}, {0x10FFFF, false}, {0x110000, false},
    };
    for (const auto& [c, printable] : cases) EXPECT_EQ(isPrintable(c), printable) << "U+" << std::hex << static_cast<std::uint32_t>(c);
}

// Whatever a server, a file or a command line hands over, the quoted text holds no byte that a
// terminal acts on: the C1 controls (raw U+009B is a CSI), the bidirectional controls that
// reorder a line, and bytes that are no UTF-8. Ordinary text keeps its look.
TEST(Text, EscapesEverythingATerminalCouldActOn) {
    const struct {
        const char* text;
        const char* quoted;
        const char* escaped;
    } cases[] = {
        {"max-age=0, no-store", "\"max-age=0, no-store\"", "max-age=0, no-store"},
        {"\xc3\xa9 \xe6\x97\xa5", "\"\xc3\xa9 \xe6\x97\xa5\"", "\xc3\xa9 \xe6\x97\xa5"},
        {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\"", "a \"b\" \\\\c"},
        {"\x1b[2K\r\n\t\x7f", "\"\\x1b[2K\\r\\n\\t\\x7f\"", "\\x1b[2K\\r\\n\\t\\x7f"},
        {"\xc2\x9b" "2K\xc2\x85\xc2\x80", "\"\\u009b2K\\u0085\\u0080\"", "\\u009b2K\\u0085\\u0080"},
        {"\xe2\x80\xae\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\x8e\xe2\x80\x8f",
         "\"\\u202e\\u202a\\u2066\\u2069\\u200e\\u200f\"", "\\u202e\\u202a\\u2066\\u2069\\u200e\\u200f"},
        {"\xf3\xa0\x80\x81", "\"\\U000e0001\"", "\\U000e0001"},
        {"\x9b\xc2" "x\xed\xa0\x80", "\"\\x9b\\xc2x\\xed\\xa0\\x80\"", "\\x9b\\xc2x\\xed\\xa0\\x80"},
        {"", "\"\"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quoteForMessage(c.text), c.quoted);
        EXPECT_EQ(escapeForMessage(c.text), c.escaped);
    }
}

// A folder reads as typed, with single backslashes; what a terminal acts on is still escaped.
TEST(Text, QuotesAPathWithItsSeparatorsAsTheyAre) {
    EXPECT_EQ(escapePathForMessage("C:\\Users\\A\\InstallStaging"), "C:\\Users\\A\\InstallStaging");
    EXPECT_EQ(escapePathForMessage("C:\\\xe2\x80\xae\x1b\"x"), "C:\\\\u202e\\x1b\\\"x");
}

}  // namespace
}  // namespace orvo::text
