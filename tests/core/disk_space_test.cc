#include "disk_space.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(DiskSpace, SizesForAPerson) {
    // Amounts round up: 200 MiB plus one byte reads "201 MiB", and 1.5 GiB plus one byte reads
    // "1.6 GiB". The largest value must round up without wrapping.
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 KiB"},          {1, "1 KiB"},
        {1024, "1 KiB"},       {kMiB - 1, "1024 KiB"},
        {kMiB, "1 MiB"},       {200 * kMiB, "200 MiB"},
        {200 * kMiB + 1, "201 MiB"},
        {1024 * kMiB, "1.0 GiB"},
        {1536 * kMiB, "1.5 GiB"},
        {1536 * kMiB + 1, "1.6 GiB"},
        {~0ull, "17179869184.0 GiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(sizeText(c.bytes), c.text);
    }
}

// The folder is named as the user would type it (single backslashes) while what a terminal acts
// on stays escaped; the installer's own size is all the check asks for.
TEST(DiskSpace, TheInstallerFitsOrTheRunStops) {
    const std::string folder = "C:\\Users\\\x1b[31m\\InstallStaging";
    const std::string full =
        "not enough disk space in \"C:\\Users\\\\x1b[31m\\InstallStaging\" for the Orvo installer (200 MiB); "
        "free some space and try again";
    const Error error = diskFullError(folder, 200 * kMiB);
    EXPECT_EQ(error.message, full);
    EXPECT_EQ(error.kind, errorKind::diskFull);
    ASSERT_EQ(error.detailCount(), 2u);
    EXPECT_EQ(error.detailPart(0), "C:\\Users\\\\x1b[31m\\InstallStaging");
    EXPECT_EQ(error.detailPart(1), "200 MiB");
    // Wrapped, the parts are still where the sentence shows them.
    const Error wrapped = wrapError(errorKind::provenanceNotRecorded, error);
    ASSERT_EQ(wrapped.detailCount(), 2u);
    EXPECT_EQ(wrapped.detailPart(1), "200 MiB");
    const struct {
        std::uint64_t free;
        bool fits;
    } cases[] = {
        {200 * kMiB, true},
        {200 * kMiB - 1, false},
        {24 * kMiB, false},
        {0, false},
        {~0ull, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.free);
        const Status checked = checkFreeSpace(c.free, 200 * kMiB, folder);
        EXPECT_EQ(checked.ok(), c.fits);
        if (!checked.ok()) {
            EXPECT_EQ(checked.error(), error);
        }
    }
    // The case: 24 MiB free holds a 16 MiB installer.
    EXPECT_TRUE(checkFreeSpace(24 * kMiB, 16 * kMiB, folder).ok());
}

}  // namespace
}  // namespace orvo
