// The setup role's window: construction of the window and all controls of the four pages, and
// the message loop. Behaviour (pages, commands, the installation worker) lives in
// setup_pages.h; the shared record in setup_window_state.h.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace orvo::win {

inline constexpr wchar_t kSetupWindowClass[] = L"OrvoSetupWindowV3";
inline constexpr wchar_t kSetupWindowTitle[] = L"Orvo Browser Setup";

// Control IDs; the static texts have none.
enum setupControlId : int {
    continueButtonId = 100,
    cancelButtonId = 101,
    backButtonId = 102,
    advancedToggleId = 103,
    acceptCheckId = 110,
    termsTextId = 111,
    hardenedRadioId = 201,
    normalRadioId = 202,
    maxRadioId = 203,
    folderEditId = 301,
    resultTextId = 401,
    openBrowserCheckId = 402,
    defaultAppsCheckId = 403,
};

// The whole user interface of the setup role, on the calling (main) thread: builds the window,
// runs the message loop until the window is destroyed and returns the process exit code: the
// outcome of the last finished installation attempt (0 when none failed), or 1 when the window
// could not be built or the message loop failed. Call once per process.
int runSetupWindow();

// Sets a control's text. A text with a NUL character cannot be passed and empties the control.
void textControl(HWND control, std::string_view text);

// The three steps of runSetupWindow, apart so that a test program can act between them.
// createSetupWindow builds the window and every control and shows page 0; when it cannot, it has
// told the user and returns false. runSetupLoop runs the message loop until the window is gone and
// gives the exit code; it returns only once no installation worker runs. releaseSetupWindowResources
// deletes the fonts, then the brush; it runs on every way out of runSetupWindow.
bool createSetupWindow();
int runSetupLoop();
void releaseSetupWindowResources();

// A control's text as UTF-8, at most 2,047 UTF-16 units of it.
std::string controlText(HWND control);

}  // namespace orvo::win
