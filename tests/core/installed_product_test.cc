/*
 * Checks the rules for reading an installed browser from the registry, from decoding UTF-16 text
 * and bounding its size to matching the display name and picking the higher version.
 */
#include "installed_product.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(InstalledProduct, RegistryTextEndsAtTheFirstNulOrTheBuffer) {
    struct textCase {
        std::u16string_view units;
        std::string text;
    };
    // A view made from a bare literal ends at its first NUL, so rows that need units after one
    // pass the length. A surrogate without its partner becomes U+FFFD, and the text after it is
    // kept.
    const textCase cases[] = {
        {u"Orvo Browser\0", "Orvo Browser"},
        {u"10.9.0", "10.9.0"},  // no terminator: the whole buffer
        {std::u16string_view(u"ab\0cd\0", 6), "ab"},
        {std::u16string_view(u"\0ab", 3), ""},
        {u"Grüße", "Grüße"},
        {std::u16string_view(u"a\xD800" u"b", 3), "a\xEF\xBF\xBD" "b"},
        {std::u16string_view(u"\xDC00", 1), "\xEF\xBF\xBD"},
        {u"\U0001F310", "\xF0\x9F\x8C\x90"},
    };
    for (const auto& c : cases) EXPECT_EQ(registryText(c.units), c.text) << c.text;
}

TEST(InstalledProduct, RegistryTextSizeBounds) {
    EXPECT_FALSE(registryTextSizeAccepted(0));
    EXPECT_FALSE(registryTextSizeAccepted(1));
    // Both ends, 2 and 8192, belong to the accepted range.
    EXPECT_TRUE(registryTextSizeAccepted(2));
    EXPECT_TRUE(registryTextSizeAccepted(8192));
    EXPECT_FALSE(registryTextSizeAccepted(8193));
    EXPECT_FALSE(registryTextSizeAccepted(0xFFFFFFFF));
}

TEST(InstalledProduct, DisplayNameMatchesIgnoringCaseOnly) {
    EXPECT_TRUE(isBrowserDisplayName("Orvo Browser"));
    EXPECT_TRUE(isBrowserDisplayName("ORVO BROWSER"));
    EXPECT_TRUE(isBrowserDisplayName("orvo browser"));
    EXPECT_FALSE(isBrowserDisplayName("Orvo Browser Beta"));
    EXPECT_FALSE(isBrowserDisplayName("Orvo Browser "));
    EXPECT_FALSE(isBrowserDisplayName("OrvoBrowser"));
    EXPECT_FALSE(isBrowserDisplayName(""));
}

TEST(InstalledProduct, HigherVersionIsNumericAndIgnoresInvalidText) {
    struct versionCase {
        std::string_view best;
        std::string_view candidate;
        std::string_view result;
    };
    // Parts compare as numbers: 10.10.0 beats 10.9.0, though it sorts lower as text. A candidate
    // with a leading zero, a prefix, a trailing blank or no text leaves the best version as it
    // was.
    const versionCase cases[] = {
        {"0.0.0", "10.9.0", "10.9.0"},
        {"10.9.0", "10.10.0", "10.10.0"},
        {"10.10.0", "10.9.0", "10.10.0"},
        {"10.9.0", "10.9.0", "10.9.0"},
        {"1.2.3", "10.09.0", "1.2.3"},
        {"1.2.3", "v10.9.0", "1.2.3"},
        {"1.2.3", "10.9.0 ", "1.2.3"},
        {"1.2.3", "", "1.2.3"},
    };
    for (const auto& c : cases) EXPECT_EQ(higherInstalledVersion(c.best, c.candidate), c.result) << c.candidate;
}

}  // namespace
}  // namespace orvo
