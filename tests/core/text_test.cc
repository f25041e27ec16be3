#include "text.h"

#include <gtest/gtest.h>

namespace orvo::text {
namespace {

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trimUnicodeSpace(" \t\r\n\v\f x y \xC2\xA0\xE3\x80\x80"), "x y");
    EXPECT_EQ(trimUnicodeSpace("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is no White_Space
    EXPECT_EQ(trimUnicodeSpace("\xFF x \xFF"), "\xFF x \xFF");              // invalid bytes are never trimmed
    EXPECT_EQ(trimUnicodeSpace("   "), "");
}

TEST(Text, ConvertsBetweenUtf8AndUtf16) {
    EXPECT_EQ(utf8ToUtf16("a\xC3\xA9\xF0\x9F\x8C\x8D"), (std::u16string{u'a', 0xE9, 0xD83C, 0xDF0D}));
    EXPECT_EQ(utf8ToUtf16("a\xE2\x82"), (std::u16string{u'a', 0xFFFD, 0xFFFD}));
    EXPECT_EQ(utf16ToUtf8(std::u16string{u'a', 0xD800, u'b'}), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf16Length("a\xF0\x9F\x8C\x8D"), 3u);
}

}  // namespace
}  // namespace orvo::text
