// A failure while writing the installer becomes the disk-full sentence only when the system
// said the disk is full; anything else keeps its own words and code.
#include "free_space.h"

#include <gtest/gtest.h>

#include "win_error.h"

namespace orvo::win {
namespace {

TEST(FreeSpace, OnlyTheSystemsDiskFullBecomesTheDiskMessage) {
    const std::wstring folder = L"C:\\Users\\A\\InstallStaging\\release-7";
    const std::string full =
        "not enough disk space in \"C:\\Users\\A\\InstallStaging\\release-7\" for the Orvo installer (16 MiB); "
        "free some space and try again";
    const struct {
        Error cause;
        bool diskFull;
    } cases[] = {
        {windowsError(ERROR_DISK_FULL), true},
        {windowsError(ERROR_HANDLE_DISK_FULL), true},
        {windowsError(ERROR_ACCESS_DENIED), false},
        // A sentence that merely quotes the code is no full disk.
        {Error{"disk full"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause.message);
        const Error told = diskFullOr(c.cause, folder, 16 * 1024 * 1024);
        if (c.diskFull) {
            EXPECT_EQ(told.message, full);
            EXPECT_EQ(told.kind, errorKind::diskFull);
            EXPECT_EQ(told.code, c.cause.code);
        } else {
            EXPECT_EQ(told, c.cause);
        }
    }
}

}  // namespace
}  // namespace orvo::win
