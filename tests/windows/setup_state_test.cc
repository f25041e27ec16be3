/*
 * Checks how a setup run's reports reach the window: the reporting functions write into a
 * setupWindowState, and some of them also post a message to its mainWindow once that is set. The
 * tests call them on their own thread, then look at the record under its lock and at the thread's
 * message queue. Messages carry no data, so the record is where the text, percentage and result
 * are found. The last test goes through setupWindow instead and checks that two windows keep
 * separate records.
 */
#include "setup_window_state.h"

#include <gtest/gtest.h>

#include "procedures.h"
#include "run_context.h"
#include "setup_reporting.h"
#include "setup_window.h"

namespace orvo::win {
namespace {

// Removes and counts this thread's pending messages with the given ID, for any window and for
// the thread itself.
int takePosted(UINT messageId) {
    // The messages are removed as they are counted, so a second call gives 0 and a test that wants
    // to see a message's contents must peek at it first. A window of -1 matches only messages
    // posted to the thread itself; null matches those and the messages of the thread's windows.
    int count = 0;
    MSG msg;
    while (PeekMessageW(&msg, reinterpret_cast<HWND>(-1), messageId, messageId, PM_REMOVE)) ++count;
    while (PeekMessageW(&msg, nullptr, messageId, messageId, PM_REMOVE)) ++count;
    return count;
}

// A message-only window, never shown, that gives the reports a real target. It must be created and
// destroyed on the test's thread, since messages go to the queue of the creating thread and only
// that thread may destroy it. Copying it would destroy the handle twice.
struct messageWindow {
    HWND handle = api::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       nullptr, nullptr);
    ~messageWindow() { api::DestroyWindow(handle); }
};

TEST(SetupReporting, BeforeTheWindowExistsOnlyTheRecordChanges) {
    setupWindowState state;
    report(state, "Checking the signed release", 0);
    // The bytes C2 B7 are the UTF-8 form of the middle dot. This second report replaces both the
    // text and the number of the first.
    report(state, "Downloading Orvo Browser  \xC2\xB7  7%", 7);
    EXPECT_EQ(takePosted(setupProgressMessage), 0);
    std::lock_guard guard(state.lock);
    EXPECT_EQ(state.statusText, "Downloading Orvo Browser  \xC2\xB7  7%");
    EXPECT_EQ(state.percent, 7);
}

TEST(SetupReporting, OnceTheWindowExistsEachReportPostsOneEmptyMessage) {
    setupWindowState state;
    messageWindow window;
    ASSERT_NE(window.handle, nullptr);
    state.mainWindow = window.handle;
    report(state, "Installing Orvo Browser", -1);
    report(state, "Verifying the downloaded installer", 100);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, window.handle, setupProgressMessage, setupProgressMessage, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
    EXPECT_EQ(msg.lParam, 0);
    // Two reports make two messages: the peek above removed the first, so exactly one is left.
    EXPECT_EQ(takePosted(setupProgressMessage), 1);
    std::lock_guard guard(state.lock);
    EXPECT_EQ(state.statusText, "Verifying the downloaded installer");
    EXPECT_EQ(state.percent, 100);
}

TEST(SetupReporting, ResultIsStoredAndMarksTheWorkerFinished) {
    setupWindowState state;
    messageWindow window;
    ASSERT_NE(window.handle, nullptr);
    setSetupResult(state, Error{"not built yet"});
    EXPECT_EQ(takePosted(setupFinishedMessage), 0);  // no window: nothing to tell
    {
        std::lock_guard guard(state.lock);
        ASSERT_TRUE(state.workerError.has_value());
        EXPECT_EQ(state.workerError->message, "not built yet");
        EXPECT_TRUE(state.workerFinished);
        // Cleared by hand so that the second result has to set it again for the check below to
        // pass.
        state.workerFinished = false;
    }
    state.mainWindow = window.handle;
    setSetupResult(state, std::nullopt);
    MSG msg;
    EXPECT_TRUE(PeekMessageW(&msg, window.handle, setupFinishedMessage, setupFinishedMessage, PM_REMOVE));
    std::lock_guard guard(state.lock);
    // A result without an error also clears the error that the earlier one stored.
    EXPECT_FALSE(state.workerError.has_value());
    EXPECT_TRUE(state.workerFinished);
}

TEST(SetupReporting, InstallerPidAndNoticeAreStoredWithoutPosting) {
    setupWindowState state;
    messageWindow window;
    state.mainWindow = window.handle;
    setSetupInstallerPID(state, 4242);
    setSetupNotice(state, "Orvo was installed, but the local terms receipt could not be saved. disk full");
    {
        std::lock_guard guard(state.lock);
        EXPECT_EQ(state.installerPID, 4242u);
        EXPECT_EQ(state.noticeText,
                  "Orvo was installed, but the local terms receipt could not be saved. disk full");
    }
    // Zero is stored like any other value and replaces the earlier PID.
    setSetupInstallerPID(state, 0);
    {
        std::lock_guard guard(state.lock);
        EXPECT_EQ(state.installerPID, 0u);
    }
    EXPECT_EQ(takePosted(setupProgressMessage), 0);
    EXPECT_EQ(takePosted(setupFinishedMessage), 0);
}

// The window's attempts report into its own record, whatever sink the context came with, and
// reach no record of another window.
TEST(SetupReporting, AWindowsAttemptsReportToItsOwnRecord) {
    bool contextSinkCalled = false;
    runContext context = buildRunContext();
    context.progress.onStatus = [&](std::string_view, std::int64_t) { contextSinkCalled = true; };
    // The first window gets a copy and the second the original, so both start with the same
    // onStatus sink, which sets the flag if it is ever called.
    setupWindow first{runContext(context)};
    setupWindow second(std::move(context));
    const progressSink& progress = first.attemptContext().progress;
    progress.status("Checking the signed release", 0);
    progress.installer(4242);
    progress.notice("Orvo was installed, but the local terms receipt could not be saved. disk full");
    EXPECT_FALSE(contextSinkCalled);
    {
        setupWindowState& state = first.record();
        std::lock_guard guard(state.lock);
        EXPECT_EQ(state.statusText, "Checking the signed release");
        EXPECT_EQ(state.installerPID, 4242u);
        EXPECT_EQ(state.noticeText, "Orvo was installed, but the local terms receipt could not be saved. disk full");
    }
    setupWindowState& other = second.record();
    std::lock_guard guard(other.lock);
    EXPECT_EQ(other.statusText, "");
    EXPECT_EQ(other.installerPID, 0u);
}

}  // namespace
}  // namespace orvo::win
