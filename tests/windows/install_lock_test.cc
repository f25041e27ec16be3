#include "install_lock.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace orvo::win {
namespace {

using test::runChild;
using test::startChild;
using test::waitExit;

TEST(InstallLock, SecondProcessIsRefusedUntilTheHolderCloses) {
    {
        auto held = acquireInstallMutex();
        ASSERT_TRUE(held.ok()) << held.error().message;
        const auto refused = runChild(L"orvo_test_child.exe", L"try-lock");
        EXPECT_EQ(refused.exitCode, 3u);
        EXPECT_EQ(refused.output, "another Orvo install or update is running");
        // A failed attempt leaves the holder undisturbed.
        EXPECT_EQ(runChild(L"orvo_test_child.exe", L"try-lock").exitCode, 3u);
    }
    EXPECT_EQ(runChild(L"orvo_test_child.exe", L"try-lock").exitCode, 0u);
    auto again = acquireInstallMutex();
    EXPECT_TRUE(again.ok());
}

TEST(ParentWait, ReturnsAtOnceWithoutAProcessToWaitFor) {
    EXPECT_TRUE(waitForParent(0).ok());
    const auto tooLarge = waitForParent(4294967296ull);
    ASSERT_FALSE(tooLarge.ok());
    EXPECT_EQ(tooLarge.error().message, "invalid parent process ID");

    auto gone = startChild(L"orvo_test_child.exe", L"exit 0");
    ASSERT_TRUE(gone.process.valid());
    ASSERT_EQ(waitExit(gone), 0u);
    const DWORD id = gone.id;
    gone.process.reset();  // the last handle: the ID no longer names a process
    const auto start = test::nowMilliseconds();
    EXPECT_TRUE(waitForParent(id).ok());
    EXPECT_LT(test::nowMilliseconds() - start, 2000u);
}

TEST(ParentWait, WaitsForTheProcessToExit) {
    auto child = startChild(L"orvo_test_child.exe", L"sleep 3000");
    ASSERT_TRUE(child.process.valid());
    const auto start = test::nowMilliseconds();
    EXPECT_TRUE(waitForParent(child.id).ok());
    const auto waited = test::nowMilliseconds() - start;
    EXPECT_GE(waited, 2000u);
    EXPECT_LT(waited, 20000u);
}

TEST(ParentWait, GivesUpAfterTheBound) {
    auto child = startChild(L"orvo_test_child.exe", L"sleep 30000");
    ASSERT_TRUE(child.process.valid());
    const auto outcome = waitForParent(child.id, 1000);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message, "Orvo did not close for the update; reopen Orvo and retry");
    TerminateProcess(child.process.get(), 0);
}

}  // namespace
}  // namespace orvo::win
