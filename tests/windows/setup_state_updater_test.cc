#include <gtest/gtest.h>

#include "pipeline.h"
#include "procedures.h"
#include "setup_window_state.h"

namespace orvo::win {
namespace {

// The updater's runs report through the context its build makes: nothing of it may post to a
// window, even one that exists on the reporting thread.
TEST(SetupReportingInUpdater, ReportChangesNothingAndPostsNothing) {
    HWND window = api::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    const runContext context = buildRunContext();
    EXPECT_EQ(context.role, roleKind::updater);
    context.progress.status("Checking the signed release", 0);
    context.progress.installer(4242);
    context.progress.notice("Orvo was installed, but the local terms receipt could not be saved. disk full");
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, window, setupProgressMessage, installerPhaseMessage, PM_REMOVE));
    EXPECT_FALSE(PeekMessageW(&msg, reinterpret_cast<HWND>(-1), setupProgressMessage, installerPhaseMessage,
                              PM_REMOVE));
    api::DestroyWindow(window);
}

}  // namespace
}  // namespace orvo::win
