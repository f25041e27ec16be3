// The setup window's controls as both the construction and the pages address them: their IDs and
// the two text operations every page uses.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace orvo::win {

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

// SendMessageW to one of the window's controls, through the bound procedure.
LRESULT send(HWND control, UINT messageId, WPARAM wParam, LPARAM lParam);

// Sets a control's text. A text with a NUL character cannot be passed and empties the control.
void textControl(HWND control, std::string_view text);

// A control's text as UTF-8, at most 2,047 UTF-16 units of it.
std::string controlText(HWND control);

}  // namespace orvo::win
