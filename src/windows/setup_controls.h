// The setup window's controls as both the construction and the pages address them: their IDs,
// the handles the window keeps, and the text operations every page uses.
#pragma once

#include <windows.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "setup_layout.h"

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

// The controls the window addresses after creation; the window owns them, on the UI thread only.
struct setupControls {
    HWND statusLabel = nullptr;
    HWND resultText = nullptr;
    HWND progressBar = nullptr;
    HWND continueButton = nullptr;
    HWND cancelButton = nullptr;
    HWND backButton = nullptr;
    HWND titleLabel = nullptr;
    HWND subtitleLabel = nullptr;
    HWND termsText = nullptr;
    HWND acceptCheck = nullptr;
    HWND folderEdit = nullptr;
    HWND advancedToggle = nullptr;
    HWND maxWarningLabel = nullptr;
    HWND normalRadio = nullptr;
    HWND hardenedRadio = nullptr;
    HWND maxRadio = nullptr;
    HWND openBrowserCheck = nullptr;
    HWND defaultAppsCheck = nullptr;
    HWND messageLabel = nullptr;
    // Indexed by setupPage: the controls of that page only.
    std::array<std::vector<HWND>, kSetupPageCount> pageControls;
};

// SendMessageW to one of the window's controls, through the bound procedure.
LRESULT send(HWND control, UINT messageId, WPARAM wParam, LPARAM lParam);

// Sets a control's text. A text with a NUL character cannot be passed and empties the control.
void textControl(HWND control, std::string_view text);

// A control's text as UTF-8, at most 2,047 UTF-16 units of it.
std::string controlText(HWND control);

}  // namespace orvo::win
