/*
 * Pins the values that shape the setup window: its scale and pixel lengths, the line ends of the
 * terms text, the folder offered first and the starting security mode. The tests pass plain
 * numbers and strings to free functions, so no real screen or installation is needed, and they
 * share no state.
 */
#include "setup_layout.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(SetupWindowScale, SmallestOfDpiAndScreen) {
    struct testCase {
        std::uint32_t dpi;
        std::int32_t width, height;
        double scale;
    };
    // The candidates are dpi / 96, (width - 48) / 680 and (height - 72) / 620. For 192 dpi on
    // 1366x768 they are 2.0, about 1.938 and about 1.123, so the height decides.
    const testCase cases[] = {
        {96, 1920, 1080, 1.0},
        {144, 1920, 1080, 1.5},                        // the screen would allow about 1.626
        {192, 1366, 768, (768.0 - 72.0) / 620.0},      // the height decides
        {192, 800, 2000, (800.0 - 48.0) / 680.0},      // the width decides
        {0, 3840, 2160, 1.0},                          // no system DPI: never above 1
        {96, 1024, 600, (600.0 - 72.0) / 620.0},       // below the design size
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(setupWindowScale(c.dpi, c.width, c.height), c.scale)
            << c.dpi << " dpi, " << c.width << "x" << c.height;
    }
}

TEST(SetupWindowScale, ScaledLengthsAreTruncated) {
    const double scale = setupWindowScale(192, 1366, 768);  // about 1.1226
    EXPECT_EQ(scaledLength(scale, 680), 763);
    // The scale is 696 / 620 here, so this product must not land just below 696 before truncation.
    EXPECT_EQ(scaledLength(scale, 620), 696);
    EXPECT_EQ(scaledLength(scale, 28), 31);
    EXPECT_EQ(scaledLength(1.5, 15), 22);
    EXPECT_EQ(scaledLength(1.5, 13), 19);
}

TEST(SetupTermsText, EveryLineEndShowsOnce) {
    EXPECT_EQ(crlfLineEnds("a\nb\r\nc\n"), "a\r\nb\r\nc\r\n");
    EXPECT_EQ(crlfLineEnds("a\rb"), "a\rb");
    // Only the last line feed lacks its own carriage return and gains one; the first carriage
    // return stays alone.
    EXPECT_EQ(crlfLineEnds("\r\r\n\n"), "\r\r\n\r\n");
    EXPECT_EQ(crlfLineEnds("end\r"), "end\r");
    EXPECT_EQ(crlfLineEnds(""), "");
}

TEST(SetupDefaultFolder, ExistingInstallationThenLocalAppData) {
    EXPECT_EQ(defaultSetupFolder("D:\\Apps\\Orvo", std::string("C:\\Users\\u\\AppData\\Local")), "D:\\Apps\\Orvo");
    EXPECT_EQ(defaultSetupFolder("", std::string("C:\\Users\\u\\AppData\\Local")),
              "C:\\Users\\u\\AppData\\Local\\Programs\\Orvo Browser");
    // A trailing backslash on the base folder must not be doubled.
    EXPECT_EQ(defaultSetupFolder("", std::string("C:\\Users\\u\\AppData\\Local\\")),
              "C:\\Users\\u\\AppData\\Local\\Programs\\Orvo Browser");
    // An empty and an absent base folder both give no default.
    EXPECT_EQ(defaultSetupFolder("", std::string()), "");
    EXPECT_EQ(defaultSetupFolder("", std::nullopt), "");
}

TEST(SetupSecurityMode, MaxWinsThenNormalElseHardened) {
    EXPECT_EQ(setupSecurityMode(false, false), "hardened");
    EXPECT_EQ(setupSecurityMode(true, false), "normal");
    EXPECT_EQ(setupSecurityMode(false, true), "max");
    EXPECT_EQ(setupSecurityMode(true, true), "max");
}

}  // namespace
}  // namespace orvo
