/*
 * Checks the zone mark text for a download and the messages made from installer exit codes.
 */
#include "launch_rules.h"

#include <gtest/gtest.h>

#include "installer_exit_cases.h"

namespace orvo {
namespace {

TEST(LaunchRules, ZoneIdentifierNamesTheDownloadAddress) {
    EXPECT_EQ(zoneIdentifierText("https://127.0.0.1:47443", "Orvo-Browser-10.9.0-Setup.exe"),
              "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://127.0.0.1:47443/download/Orvo-Browser-10.9.0-Setup.exe\r\n");
}

TEST(LaunchRules, ExitCodesBecomeMessages) {
    for (const test::installerExitCase& c : test::installerExitCases()) {
        // The flag picks the wording: false for the setup message, true for the updater message.
        EXPECT_EQ(installerExitError(c.code, false).message, c.setupMessage) << c.code;
        EXPECT_EQ(installerExitError(c.code, true).message, c.updaterMessage) << c.code;
    }
}

}  // namespace
}  // namespace orvo
