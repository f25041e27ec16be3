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

}  // namespace
}  // namespace orvo::text
