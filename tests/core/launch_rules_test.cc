#include "launch_rules.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(LaunchRules, ZoneIdentifierNamesTheDownloadAddress) {
    EXPECT_EQ(zoneIdentifierText("https://127.0.0.1:47443", "Orvo-Browser-10.9.0-Setup.exe"),
              "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://127.0.0.1:47443/download/Orvo-Browser-10.9.0-Setup.exe\r\n");
}

TEST(LaunchRules, ExitCodesBecomeMessages) {
    const std::string wrapped = "the verified Windows installer could not finish: exit status ";
    struct exitCase {
        std::uint32_t code;
        std::string setup;
        std::string updater;
    };
    const exitCase cases[] = {
        {1, wrapped + "1", wrapped + "1"},
        {51009, wrapped + "51009", wrapped + "51009"},
        {51010,
         "the release's terms differ from the terms embedded in this setup; download the current Orvo installer "
         "before accepting and installing",
         wrapped + "51010"},
        {51011,
         "the Windows installer rejected the integrated setup options; use the current Orvo setup and choose the "
         "installation options again",
         wrapped + "51011"},
        {51012, "Windows could not finish upgrading the existing Orvo installation; close Orvo and try again",
         wrapped + "51012"},
        {51013,
         "Windows could not unpack or write the Orvo application files; check free space and folder permissions, "
         "close Orvo, and try again",
         wrapped + "51013"},
        {51014, "Orvo is still running and Windows could not close it; close Orvo before trying the installation again",
         wrapped + "51014"},
        {51015, wrapped + "51015", wrapped + "51015"},
        {65535, wrapped + "65535", wrapped + "65535"},
        {65536, wrapped + "0x10000", wrapped + "0x10000"},
        {0xC0000005, wrapped + "0xc0000005", wrapped + "0xc0000005"},
        {0xFFFFFFFF, wrapped + "0xffffffff", wrapped + "0xffffffff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(installerExitError(c.code, false).message, c.setup) << c.code;
        EXPECT_EQ(installerExitError(c.code, true).message, c.updater) << c.code;
    }
}

}  // namespace
}  // namespace orvo
