#include <gtest/gtest.h>

#include "pipeline.h"
#include "procedures.h"
#include "setup_window_state.h"

namespace orvo::win {
namespace {

// The updater's runs report through the context its build makes: nothing of it may reach the
// window's record or post to a window, even one that exists.
TEST(SetupReportingInUpdater, ReportChangesNothingAndPostsNothing) {
    HWND window = api::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    setupWindowState& state = setupState();
    state.mainWindow = window;
    {
        std::lock_guard guard(state.lock);
        state.statusText = "before";
        state.percent = 5;
    }
    const runContext context = buildRunContext();
    EXPECT_EQ(context.role, roleKind::updater);
    context.progress.status("Checking the signed release", 0);
    context.progress.installer(4242);
    context.progress.notice("Orvo was installed, but the local terms receipt could not be saved. disk full");
    {
        std::lock_guard guard(state.lock);
        EXPECT_EQ(state.statusText, "before");
        EXPECT_EQ(state.percent, 5);
        EXPECT_EQ(state.installerPID, 0u);
        EXPECT_EQ(state.noticeText, "");
    }
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, window, setupProgressMessage, setupProgressMessage, PM_REMOVE));
    state.mainWindow = nullptr;
    api::DestroyWindow(window);
}

}  // namespace
}  // namespace orvo::win
