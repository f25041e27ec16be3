// The staging root's run folders: each run holds its own, removes it at its end with brief
// patience for what is still in use, and sweeps what earlier runs left.
#include "local_folders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "utf.h"

namespace orvo::win {
namespace {

using test::fileExists;
using test::writeFileBytes;

bool folderExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// An earlier run's folder with a partial installer in a nested layout.
void leaveRunFolder(const std::wstring& folder) {
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\inner").c_str(), nullptr));
    writeFileBytes(folder + L"\\Orvo-Browser-10.9.0-Setup.exe", std::string(4096, 'x'));
    writeFileBytes(folder + L"\\inner\\note.txt", "left");
    SetFileAttributesW((folder + L"\\inner\\note.txt").c_str(), FILE_ATTRIBUTE_READONLY);
}

TEST(StagingRoot, SweepRemovesWhatEarlierRunsLeftButNoLiveRunFolder) {
    const test::temporaryFolder root;
    leaveRunFolder(root.join(L"release-1"));
    ASSERT_TRUE(CreateDirectoryW(root.join(L"release-2").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(root.join(L"other").c_str(), nullptr));
    writeFileBytes(root.join(L"release-file"), "not a folder");

    auto live = createRunStagingFolder(root.path());
    ASSERT_TRUE(live.ok()) << live.error().message;
    ASSERT_TRUE(live->path.starts_with(root.join(L"release-"))) << narrow(live->path);
    writeFileBytes(live->path + L"\\Orvo-Browser-10.9.0-Setup.exe", "staged");
    // Another session's run cannot take the live folder away either.
    EXPECT_FALSE(RemoveDirectoryW(live->path.c_str()));

    sweepStagingRoot(root.path());
    EXPECT_FALSE(folderExists(root.join(L"release-1")));
    EXPECT_FALSE(folderExists(root.join(L"release-2")));
    EXPECT_TRUE(folderExists(root.join(L"other")));
    EXPECT_TRUE(fileExists(root.join(L"release-file")));
    EXPECT_TRUE(fileExists(live->path + L"\\Orvo-Browser-10.9.0-Setup.exe"));

    removeRunStagingFolder(*live);
    EXPECT_FALSE(folderExists(live->path));
    // A missing root is nothing to sweep.
    sweepStagingRoot(root.join(L"missing"));
}

TEST(StagingRoot, SweepLeavesWhatIsInUseWithoutWaiting) {
    const test::temporaryFolder root;
    const std::wstring left = root.join(L"release-7");
    leaveRunFolder(left);
    const std::wstring installer = left + L"\\Orvo-Browser-10.9.0-Setup.exe";
    const test::childProcess holder = test::holdForWriting(installer, 2500);
    ASSERT_TRUE(holder.process.valid());

    const auto started = test::nowMilliseconds();
    sweepStagingRoot(root.path());
    EXPECT_LT(test::nowMilliseconds() - started, 1000u);
    EXPECT_TRUE(fileExists(installer));
    EXPECT_FALSE(fileExists(left + L"\\inner\\note.txt"));
    test::waitExit(holder);
    sweepStagingRoot(root.path());
    EXPECT_FALSE(folderExists(left));
}

TEST(StagingRoot, RunFolderRemovalWaitsBrieflyForWhatIsInUse) {
    const struct {
        DWORD heldMs;
        bool removed;
    } cases[] = {{600, true}, {5000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heldMs);
        const test::temporaryFolder root;
        auto run = createRunStagingFolder(root.path());
        ASSERT_TRUE(run.ok()) << run.error().message;
        const std::wstring installer = run->path + L"\\Orvo-Browser-10.9.0-Setup.exe";
        writeFileBytes(installer, "staged");
        const test::childProcess holder = test::holdForWriting(installer, c.heldMs);
        ASSERT_TRUE(holder.process.valid());

        const auto started = test::nowMilliseconds();
        removeRunStagingFolder(*run);
        const auto took = test::nowMilliseconds() - started;
        EXPECT_EQ(!folderExists(run->path), c.removed);
        // Bounded either way: about two seconds of patience, not the holder's five.
        EXPECT_LT(took, 4000u);
        if (!c.removed) {
            EXPECT_GE(took, 1900u);
        }
        test::waitExit(holder);
    }
}

}  // namespace
}  // namespace orvo::win
