/*
 * Checks how the reporting functions hand news from the worker to the setup window. They write
 * into one shared record under its lock, and some then post an empty message that tells the window
 * to read it. The tests play the window's part: they register a hidden window, call a reporter and
 * inspect both the message queue and the record. Everything runs on one thread, because posted
 * messages arrive in the queue of the thread that created the window.
 */
#include "setup_window_state.h"

#include <gtest/gtest.h>

#include "procedures.h"
#include "setup_reporting.h"

namespace orvo::win {
namespace {

// The record is process-wide; each test starts from the values a fresh process has.
void clearState() {
    // Takes the lock itself, so callers must have released theirs. That is why the tests read the
    // record in inner blocks.
    setupWindowState& state = setupState();
    state.mainWindow = nullptr;
    std::lock_guard guard(state.lock);
    state.statusText.clear();
    state.noticeText.clear();
    state.percent = 0;
    state.workerError.reset();
    state.workerFinished = false;
    state.installerPID = 0;
}

// Removes and counts this thread's pending messages with the given ID, for any window and for
// the thread itself.
int takePosted(UINT messageId) {
    // The first loop takes messages posted to the thread, and the second takes those for any of
    // its windows.
    int count = 0;
    MSG msg;
    while (PeekMessageW(&msg, reinterpret_cast<HWND>(-1), messageId, messageId, PM_REMOVE)) ++count;
    while (PeekMessageW(&msg, nullptr, messageId, messageId, PM_REMOVE)) ++count;
    return count;
}

// A message-only window is never shown but has a real handle to post to. It is destroyed when the
// test ends, even after a failed ASSERT.
struct messageWindow {
    HWND handle = api::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       nullptr, nullptr);
    ~messageWindow() { api::DestroyWindow(handle); }
};

TEST(SetupReporting, BeforeTheWindowExistsOnlyTheRecordChanges) {
    clearState();
    report("Checking the signed release", 0);
    report("Downloading Orvo Browser  \xC2\xB7  7%", 7);
    EXPECT_EQ(takePosted(setupProgressMessage), 0);
    setupWindowState& state = setupState();
    std::lock_guard guard(state.lock);
    EXPECT_EQ(state.statusText, "Downloading Orvo Browser  \xC2\xB7  7%");
    EXPECT_EQ(state.percent, 7);
}

TEST(SetupReporting, OnceTheWindowExistsEachReportPostsOneEmptyMessage) {
    clearState();
    messageWindow window;
    ASSERT_NE(window.handle, nullptr);
    setupState().mainWindow = window.handle;
    report("Installing Orvo Browser", -1);
    report("Verifying the downloaded installer", 100);
    MSG msg;
    // The first message is taken by hand to see that it carries no data, and the second is then
    // counted, so two reports make exactly two messages.
    ASSERT_TRUE(PeekMessageW(&msg, window.handle, setupProgressMessage, setupProgressMessage, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
    EXPECT_EQ(msg.lParam, 0);
    EXPECT_EQ(takePosted(setupProgressMessage), 1);
    {
        setupWindowState& state = setupState();
        std::lock_guard guard(state.lock);
        // Only the latest report survives, so a window that handles the first message late already
        // sees the second text.
        EXPECT_EQ(state.statusText, "Verifying the downloaded installer");
        EXPECT_EQ(state.percent, 100);
    }
    clearState();
}

TEST(SetupReporting, ResultIsStoredAndMarksTheWorkerFinished) {
    clearState();
    messageWindow window;
    ASSERT_NE(window.handle, nullptr);
    setSetupResult(Error{"not built yet"});
    EXPECT_EQ(takePosted(setupFinishedMessage), 0);  // no window: nothing to tell
    setupWindowState& state = setupState();
    {
        std::lock_guard guard(state.lock);
        ASSERT_TRUE(state.workerError.has_value());
        EXPECT_EQ(state.workerError->message, "not built yet");
        EXPECT_TRUE(state.workerFinished);
        // Reset so that the second call has to set the flag itself.
        state.workerFinished = false;
    }
    state.mainWindow = window.handle;
    // A result without an error must also clear the one stored before.
    setSetupResult(std::nullopt);
    MSG msg;
    EXPECT_TRUE(PeekMessageW(&msg, window.handle, setupFinishedMessage, setupFinishedMessage, PM_REMOVE));
    {
        std::lock_guard guard(state.lock);
        EXPECT_FALSE(state.workerError.has_value());
        EXPECT_TRUE(state.workerFinished);
    }
    clearState();
}

TEST(SetupReporting, InstallerPidAndNoticeAreStoredWithoutPosting) {
    clearState();
    messageWindow window;
    setupState().mainWindow = window.handle;
    // A window is registered here, so the zero counts below show that these setters never post,
    // not that there was nobody to tell.
    setSetupInstallerPID(4242);
    setSetupNotice("Orvo was installed, but the local terms receipt could not be saved. disk full");
    setupWindowState& state = setupState();
    {
        std::lock_guard guard(state.lock);
        EXPECT_EQ(state.installerPID, 4242u);
        EXPECT_EQ(state.noticeText,
                  "Orvo was installed, but the local terms receipt could not be saved. disk full");
    }
    // Zero is stored like any other number and returns the field to its initial value.
    setSetupInstallerPID(0);
    {
        std::lock_guard guard(state.lock);
        EXPECT_EQ(state.installerPID, 0u);
    }
    EXPECT_EQ(takePosted(setupProgressMessage), 0);
    EXPECT_EQ(takePosted(setupFinishedMessage), 0);
    clearState();
}

}  // namespace
}  // namespace orvo::win
