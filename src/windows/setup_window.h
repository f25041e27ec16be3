// The setup role's window: construction of the window and all controls of the four pages, and
// the message loop. Behaviour (pages, commands, the installation worker) lives in
// setup_pages.h; the shared record in setup_window_state.h.
#pragma once

#include <windows.h>

#include "run_context.h"

namespace orvo::win {

inline constexpr wchar_t kSetupWindowClass[] = L"OrvoSetupWindowV3";
inline constexpr wchar_t kSetupWindowTitle[] = L"Orvo Browser Setup";

// The whole user interface of the setup role, on the calling (main) thread: builds the window,
// runs the message loop until the window is destroyed and returns the process exit code: the
// outcome of the last finished installation attempt (0 when none failed), or 1 when the window
// could not be built or the message loop failed. Every attempt runs the pipeline with `context`,
// which must outlive the call. Call once per process.
int runSetupWindow(const runContext& context);

// The three steps of runSetupWindow, apart so that a test program can act between them.
// createSetupWindow builds the window and every control and shows the terms page; when it cannot, it has
// told the user and returns false. runSetupLoop runs the message loop until the window is gone and
// gives the exit code; it returns only once no installation worker runs. releaseSetupWindowResources
// deletes the fonts, then the brush; it runs on every way out of runSetupWindow.
bool createSetupWindow(const runContext& context);
int runSetupLoop();
void releaseSetupWindowResources();

}  // namespace orvo::win
