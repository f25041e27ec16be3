#include "setup_window.h"

#include <commctrl.h>

#include <functional>
#include <optional>
#include <vector>

#include "embedded_terms.h"
#include "message.h"
#include "owned.h"
#include "procedures.h"
#include "registry.h"
#include "setup_layout.h"
#include "setup_pages.h"
#include "setup_window_state.h"
#include "startup.h"
#include "utf.h"

namespace orvo::win {

void textControl(HWND control, std::string_view text) {
    const utf converted(text);
    api::SetWindowTextW(control, converted.get());
}

std::string controlText(HWND control) {
    wchar_t buffer[2048] = {};
    const int length = api::GetWindowTextW(control, buffer, 2048);
    if (length <= 0) return {};
    return narrow(std::wstring_view(buffer, static_cast<std::size_t>(length)));
}

namespace {

constexpr COLORREF kBackgroundColour = RGB(245, 248, 250);
constexpr DWORD kMainWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;  // 0xCA0000
constexpr int kIconResource = 101;

// What one run of the window is built with; fixed once the scale is known.
struct buildContext {
    double scale = 1.0;
    HINSTANCE module = nullptr;
    HICON icon = nullptr;
    HFONT titleFont = nullptr;
    HFONT bodyFont = nullptr;
    HFONT smallFont = nullptr;
    bool creationFailed = false;
};

std::int32_t scaled(const buildContext& build, std::int32_t v) { return scaledLength(build.scale, v); }

// Creates one "Segoe UI" font; the handle is filed in `fonts`, which owns it from then on.
HFONT font(int scaledSize, int weight) {
    HFONT created = api::CreateFontW(-scaledSize, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0,
                                     CLEARTYPE_QUALITY, 0, L"Segoe UI");
    setupState().fonts.push_back(created);
    return created;
}

HWND child(const buildContext& build, HWND parent, const wchar_t* className, std::string_view text, int x, int y,
           int width, int height, DWORD style, int id, HFONT controlFont) {
    const utf converted(text);
    HWND control = api::CreateWindowExW(0, className, converted.get(), style | WS_CHILD | WS_VISIBLE, x, y, width,
                                        height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                        build.module, nullptr);
    if (control && controlFont) api::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(controlFont), TRUE);
    return control;
}

// Page -1: the control shows on every page and belongs to no page list.
HWND addControl(buildContext& build, int page, const wchar_t* className, std::string_view text, int x, int y,
                int width, int height, DWORD style, int id, HFONT controlFont) {
    setupWindowState& state = setupState();
    HWND control = child(build, state.mainWindow, className, text, scaled(build, x), scaled(build, y),
                         scaled(build, width), scaled(build, height), style, id, controlFont);
    if (!control) build.creationFailed = true;
    if (page >= 0 && page <= 3) state.pageControls[page].push_back(control);
    return control;
}

enum class fontKind { none, title, body, small };

struct controlRow {
    int page;
    const wchar_t* className;
    std::string text;
    int x, y, width, height;
    DWORD style;
    int id;
    fontKind font;
    HWND setupWindowState::*keptIn;       // null: not kept
    std::function<void(HWND)> afterCreation;  // empty: nothing to send
};

std::optional<std::string> localAppDataFolder() {
    wchar_t buffer[32768];
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, 32768);
    if (length == 0 || length >= 32768) return std::nullopt;
    return narrow(std::wstring_view(buffer, length));
}

LRESULT send(HWND control, UINT messageId, WPARAM wParam, LPARAM lParam) {
    return api::SendMessageW(control, messageId, wParam, lParam);
}

// The controls of all four pages in creation order, which is also the tab order and the order
// of the option button group (Hardened opens it, the advanced toggle closes it).
std::vector<controlRow> controlTable(const buildContext& build, const std::string& defaultFolder) {
    setupWindowState& state = setupState();
    const embeddedTermsState& terms = embeddedTerms();
    const std::string folderNote =
        state.existingInstallation
            ? "Your existing installation is updated in place. Its folder and saved security mode are preserved."
            : "Enter a full local folder path. You can change protection later in Orvo Settings.";
    const HICON icon = build.icon;
    const auto checkState = [](HWND control, WPARAM check) { send(control, BM_SETCHECK, check, 0); };

    return {
        {-1, L"STATIC", "", 28, 24, 50, 50, SS_ICON, 0, fontKind::none, nullptr,
         [icon](HWND c) { send(c, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0); }},
        {-1, L"STATIC", "Welcome to Orvo", 94, 22, 558, 40, 0, 0, fontKind::title, &setupWindowState::titleLabel, {}},
        {-1, L"STATIC", "", 96, 66, 555, 36, 0, 0, fontKind::body, &setupWindowState::subtitleLabel, {}},
        {0, L"EDIT", "", 28, 119, 624, 310,
         WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_READONLY | ES_AUTOVSCROLL | ES_MULTILINE, termsTextId,
         fontKind::body, &setupWindowState::termsText,
         [](HWND c) {
             send(c, EM_SETLIMITTEXT, 0x100000, 0);
             // Unscaled on purpose: the margin is part of the text box, not of the layout.
             send(c, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELONG(10, 10));
             textControl(c, crlfLineEnds(setupTermsDocument));
         }},
        {0, L"BUTTON", "I accept the Terms of Service and license terms.", 28, 441, 624, 26,
         WS_TABSTOP | BS_AUTOCHECKBOX, acceptCheckId, fontKind::body, &setupWindowState::acceptCheck,
         [checkState](HWND c) { checkState(c, BST_UNCHECKED); }},
        {0, L"STATIC",
         "The Privacy Notice explains data handling; this does not grant blanket consent.\r\nTerms revision " +
             terms.revision,
         28, 478, 624, 34, 0, 0, fontKind::small, nullptr, {}},
        {1, L"STATIC", "STARTING PROTECTION", 28, 119, 624, 20, 0, 0, fontKind::small, nullptr, {}},
        {1, L"BUTTON", "Hardened \u2014 Recommended", 28, 145, 624, 25, WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON,
         hardenedRadioId, fontKind::body, &setupWindowState::hardenedRadio, {}},
        {1, L"STATIC", "Stronger privacy and security for everyday browsing.", 52, 173, 600, 20, 0, 0,
         fontKind::small, nullptr, {}},
        {1, L"BUTTON", "Normal \u2014 Maximum compatibility", 28, 200, 624, 25, WS_TABSTOP | BS_AUTORADIOBUTTON,
         normalRadioId, fontKind::body, &setupWindowState::normalRadio, {}},
        {1, L"STATIC", "Standard protection with fewer website restrictions.", 52, 228, 600, 20, 0, 0,
         fontKind::small, nullptr, {}},
        {1, L"BUTTON", "Max \u2014 Advanced protection", 28, 283, 624, 25, WS_TABSTOP | BS_AUTORADIOBUTTON,
         maxRadioId, fontKind::body, &setupWindowState::maxRadio, {}},
        {1, L"STATIC", "Max may break some websites, sign-ins and media features.", 52, 311, 600, 24, 0, 0,
         fontKind::small, &setupWindowState::maxWarningLabel, {}},
        {1, L"BUTTON", "Advanced protection +", 28, 254, 225, 25, WS_GROUP | WS_TABSTOP, advancedToggleId,
         fontKind::small, &setupWindowState::advancedToggle,
         [checkState](HWND) { checkState(setupState().hardenedRadio, BST_CHECKED); }},
        {1, L"STATIC", "INSTALLATION FOLDER", 28, 351, 624, 20, 0, 0, fontKind::small, nullptr, {}},
        {1, L"EDIT", defaultFolder, 28, 378, 624, 30, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, folderEditId,
         fontKind::body, &setupWindowState::folderEdit,
         [](HWND c) {
             const setupWindowState& state = setupState();
             send(c, EM_SETLIMITTEXT, 220, 0);
             if (state.existingInstallation) {
                 // An update keeps the installed folder and the saved mode; nothing here may change them.
                 for (HWND locked : {state.folderEdit, state.normalRadio, state.hardenedRadio, state.maxRadio,
                                     state.advancedToggle}) {
                     api::EnableWindow(locked, FALSE);
                 }
             }
         }},
        {1, L"STATIC", folderNote, 28, 419, 624, 44, 0, 0, fontKind::small, nullptr, {}},
        {2, L"STATIC",
         "Your download is checked against Norvatek's signed release manifest.\r\nKeep this window open while Orvo "
         "installs.",
         28, 148, 624, 70, 0, 0, fontKind::body, nullptr, {}},
        {2, L"STATIC", "Checking the signed release", 28, 251, 624, 34, 0, 0, fontKind::body,
         &setupWindowState::statusLabel, {}},
        {2, PROGRESS_CLASSW, "", 28, 298, 624, 12, PBS_SMOOTH, 0, fontKind::none, &setupWindowState::progressBar, {}},
        {3, L"EDIT", "", 28, 135, 624, 225, WS_VSCROLL | WS_TABSTOP | ES_READONLY | ES_AUTOVSCROLL | ES_MULTILINE,
         resultTextId, fontKind::body, &setupWindowState::resultText,
         [](HWND c) { send(c, EM_SETLIMITTEXT, 0x100000, 0); }},
        {3, L"BUTTON", "Open Orvo Browser when I finish", 28, 385, 624, 28, WS_TABSTOP | BS_AUTOCHECKBOX,
         openBrowserCheckId, fontKind::body, &setupWindowState::openBrowserCheck, {}},
        {3, L"BUTTON", "Open Windows Default Apps so I can choose Orvo", 28, 424, 624, 28,
         WS_TABSTOP | BS_AUTOCHECKBOX, defaultAppsCheckId, fontKind::body, &setupWindowState::defaultAppsCheck,
         [checkState](HWND c) {
             checkState(setupState().openBrowserCheck, BST_CHECKED);
             checkState(c, BST_UNCHECKED);
         }},
        {-1, L"STATIC", "", 28, 519, 624, 36, 0, 0, fontKind::small, &setupWindowState::messageLabel, {}},
        {-1, L"STATIC", "Norvatek  |  Orvo Browser Setup", 28, 576, 290, 22, 0, 0, fontKind::small, nullptr, {}},
        {-1, L"BUTTON", "Back", 320, 564, 98, 38, WS_TABSTOP, backButtonId, fontKind::body,
         &setupWindowState::backButton, {}},
        {-1, L"BUTTON", "Cancel", 430, 564, 98, 38, WS_TABSTOP, cancelButtonId, fontKind::body,
         &setupWindowState::cancelButton, {}},
        {-1, L"BUTTON", "Continue", 540, 564, 112, 38, WS_TABSTOP | BS_DEFPUSHBUTTON, continueButtonId,
         fontKind::body, &setupWindowState::continueButton, {}},
    };
}

HFONT fontFor(const buildContext& build, fontKind kind) {
    switch (kind) {
    case fontKind::title: return build.titleFont;
    case fontKind::body: return build.bodyFont;
    case fontKind::small: return build.smallFont;
    case fontKind::none: break;
    }
    return nullptr;
}

// Destroying the window posts the quit message, and a message box ends its own loop as soon as
// it meets one: the box would vanish before anyone could read it.
void showFailure(std::string_view text) {
    MSG pending;
    while (api::PeekMessageW(&pending, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    message(text);
}

}  // namespace

bool createSetupWindow() {
    setupWindowState& state = setupState();
    buildContext build;

    api::SetProcessDPIAware();
    UINT dpi = 96;
    if (api::GetDpiForSystem.available()) dpi = api::GetDpiForSystem();
    const int screenWidth = api::GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = api::GetSystemMetrics(SM_CYSCREEN);
    build.scale = setupWindowScale(dpi, screenWidth, screenHeight);

    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    api::InitCommonControlsEx(&controls);
    build.module = api::GetModuleHandleW(nullptr);

    state.backgroundBrush = api::CreateSolidBrush(kBackgroundColour);
    build.icon = api::LoadIconW(build.module, MAKEINTRESOURCEW(kIconResource));
    HCURSOR cursor = api::LoadCursorW(nullptr, IDC_ARROW);

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = build.module;
    windowClass.hIcon = build.icon;
    windowClass.hCursor = cursor;
    windowClass.hbrBackground = state.backgroundBrush;
    windowClass.lpszClassName = kSetupWindowClass;
    windowClass.hIconSm = build.icon;
    if (!api::RegisterClassExW(&windowClass)) {
        message("Could not open the Orvo installer window.");
        return false;
    }

    RECT bounds{0, 0, scaled(build, kSetupDesignWidth), scaled(build, kSetupDesignHeight)};
    api::AdjustWindowRectEx(&bounds, kMainWindowStyle, FALSE, 0);
    const int width = bounds.right - bounds.left;
    const int height = bounds.bottom - bounds.top;
    HWND window = api::CreateWindowExW(0, kSetupWindowClass, kSetupWindowTitle, kMainWindowStyle,
                                       (screenWidth - width) / 2, (screenHeight - height) / 2, width, height,
                                       nullptr, nullptr, build.module, nullptr);
    if (!window) {
        showFailure("Could not create the Orvo installer window.");
        return false;
    }
    // Before any worker can exist, so `report` may read it from then on.
    {
        std::lock_guard guard(state.lock);
        state.mainWindow = window;
    }

    build.titleFont = font(scaled(build, 28), 650);
    build.bodyFont = font(scaled(build, 15), 400);
    build.smallFont = font(scaled(build, 13), 400);

    const std::string existingFolder = existingSetupDirectory();
    state.existingInstallation = !existingFolder.empty();
    const std::string folder = defaultSetupFolder(existingFolder, localAppDataFolder());

    for (const controlRow& row : controlTable(build, folder)) {
        HWND control = addControl(build, row.page, row.className, row.text, row.x, row.y, row.width, row.height,
                                  row.style, row.id, fontFor(build, row.font));
        if (row.keptIn) state.*row.keptIn = control;
        if (row.afterCreation) row.afterCreation(control);
    }
    if (build.creationFailed) {
        api::DestroyWindow(window);
        showFailure("Could not create the Orvo installer controls.");
        return false;
    }

    showSetupPage(0);
    const embeddedTermsState& terms = embeddedTerms();
    if (terms.error) textControl(state.messageLabel, terms.error->message);
    api::ShowWindow(window, SW_SHOW);
    api::UpdateWindow(window);
    return true;
}

int runSetupLoop() {
    setupWindowState& state = setupState();
    MSG msg{};
    int result = 0;
    for (;;) {
        const int got = static_cast<int>(api::GetMessageW(&msg, nullptr, 0, 0));
        if (got <= 0) {
            result = got < 0 ? 1 : static_cast<int>(state.resultCode);
            break;
        }
        if (api::IsDialogMessageW(state.mainWindow, &msg)) continue;
        api::TranslateMessage(&msg);
        api::DispatchMessageW(&msg);
    }
    // The loop only ends once the window is gone, which the pages allow only after the worker
    // has reported its end; should it end otherwise (a quit message posted from outside), the
    // run still completes before the process may exit, and a failure that the window never got
    // to show must not leave as success.
    joinSetupWorker();
    // Still on the progress page: the attempt's outcome never reached the finish page.
    std::lock_guard guard(state.lock);
    if (state.currentPage == 2 && state.workerFinished && state.workerError) result = 1;
    return result;
}

void releaseSetupWindowResources() {
    setupWindowState& state = setupState();
    for (HFONT f : state.fonts) api::DeleteObject(f);
    state.fonts.clear();
    if (state.backgroundBrush) api::DeleteObject(state.backgroundBrush);
    state.backgroundBrush = nullptr;
}

int runSetupWindow() {
    scopeExit release(releaseSetupWindowResources);
    if (!createSetupWindow()) return 1;
    return runSetupLoop();
}

}  // namespace orvo::win
