#include <gtest/gtest.h>

#include "procedures.h"
#include "setup_reporting.h"
#include "setup_window_state.h"

namespace orvo::win {
namespace {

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
    report("Checking the signed release", 0);
    {
        std::lock_guard guard(state.lock);
        EXPECT_EQ(state.statusText, "before");
        EXPECT_EQ(state.percent, 5);
    }
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, window, setupProgressMessage, setupProgressMessage, PM_REMOVE));
    state.mainWindow = nullptr;
    api::DestroyWindow(window);
}

}  // namespace
}  // namespace orvo::win
