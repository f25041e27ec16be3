#include "setup_window.h"

#include <commctrl.h>

#include <functional>
#include <optional>
#include <vector>

#include "embedded_terms.h"
#include "local_folders.h"
#include "message.h"
#include "owned.h"
#include "procedures.h"
#include "registry.h"
#include "setup_controls.h"
#include "setup_layout.h"
#include "setup_reporting.h"
#include "status_texts.h"
#include "utf.h"

namespace orvo::win {

namespace {

constexpr COLORREF kBackgroundColour = RGB(245, 248, 250);
// There is no sizing border or maximize box, so the user cannot resize the window; the controls
// are placed once and not laid out again here.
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
    // Set by addControl at the first control that fails and not reset; createSetupWindow tests it
    // once, after the whole table.
    bool creationFailed = false;
};

std::int32_t scaled(const buildContext& build, std::int32_t v) { return scaledLength(build.scale, v); }

// Creates one "Segoe UI" font; the handle is filed in `fonts`, which owns it from then on.
HFONT font(std::vector<uniqueFont>& fonts, int scaledSize, int weight) {
    HFONT created = api::CreateFontW(-scaledSize, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0,
                                     CLEARTYPE_QUALITY, 0, L"Segoe UI");
    fonts.emplace_back(created);
    return created;
}

// Position and size must already be scaled. For a child window the menu parameter carries the
// control ID, hence the cast. The control gets the font handle but does not own it, so the font
// must outlive the control; with a null font no WM_SETFONT is sent and the control keeps its
// default.
HWND child(const buildContext& build, HWND parent, const wchar_t* className, std::string_view text, int x, int y,
           int width, int height, DWORD style, int id, HFONT controlFont) {
    const utf converted(text);
    HWND control = api::CreateWindowExW(0, className, converted.get(), style | WS_CHILD | WS_VISIBLE, x, y, width,
                                        height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                        build.module, nullptr);
    if (control && controlFont) api::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(controlFont), TRUE);
    return control;
}

// Without a page the control shows on every page and belongs to no page list.
HWND addControl(buildContext& build, HWND mainWindow, setupControls& controls, std::optional<setupPage> page,
                const wchar_t* className, std::string_view text, int x, int y, int width, int height, DWORD style,
                int id, HFONT controlFont) {
    HWND control = child(build, mainWindow, className, text, scaled(build, x), scaled(build, y),
                         scaled(build, width), scaled(build, height), style, id, controlFont);
    if (!control) build.creationFailed = true;
    if (page) controls.pageControls[static_cast<std::size_t>(*page)].push_back(control);
    return control;
}

enum class fontKind { none, title, body, small };

struct controlRow {
    std::optional<setupPage> page;  // none: on every page
    const wchar_t* className;
    std::string text;
    int x, y, width, height;
    DWORD style;
    int id;
    fontKind font;
    HWND setupControls::*keptIn;          // null: not kept
    std::function<void(HWND)> afterCreation;  // empty: nothing to send
};

// Drops the reason for a failed lookup: defaultSetupFolder is just told that there is no such
// folder.
std::optional<std::string> localAppDataFolder() {
    const Result<std::wstring> folder = localAppData();
    if (!folder) return std::nullopt;
    return narrow(*folder);
}

// The controls of all four pages in creation order, which is also the tab order and the order
// of the option button group (Hardened opens it, the advanced toggle closes it).
std::vector<controlRow> controlTable(const buildContext& build, setupControls& controls,
                                     const std::string& termsRevision, bool existingInstallation,
                                     const std::string& defaultFolder) {
    using enum setupPage;
    const std::optional<setupPage> anyPage;
    const std::string folderNote =
        existingInstallation
            ? "Your existing installation is updated in place. Its folder and saved security mode are preserved."
            : "Enter a full local folder path. You can change protection later in Orvo Settings.";
    const HICON icon = build.icon;
    const auto checkState = [](HWND control, WPARAM check) { send(control, BM_SETCHECK, check, 0); };

    return {
        {anyPage, L"STATIC", "", 28, 24, 50, 50, SS_ICON, 0, fontKind::none, nullptr,
         [icon](HWND c) { send(c, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0); }},
        {anyPage, L"STATIC", "Welcome to Orvo", 94, 22, 558, 40, 0, 0, fontKind::title, &setupControls::titleLabel,
         {}},
        {anyPage, L"STATIC", "", 96, 66, 555, 36, 0, 0, fontKind::body, &setupControls::subtitleLabel, {}},
        {terms, L"EDIT", "", 28, 119, 624, 310,
         WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_READONLY | ES_AUTOVSCROLL | ES_MULTILINE, termsTextId,
         fontKind::body, &setupControls::termsText,
         [](HWND c) {
             send(c, EM_SETLIMITTEXT, 0x100000, 0);
             // Unscaled on purpose: the margin is part of the text box, not of the layout.
             send(c, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELONG(10, 10));
             textControl(c, crlfLineEnds(setupTermsDocument));
         }},
        {terms, L"BUTTON", "I accept the Terms of Service and license terms.", 28, 441, 624, 26,
         WS_TABSTOP | BS_AUTOCHECKBOX, acceptCheckId, fontKind::body, &setupControls::acceptCheck,
         [checkState](HWND c) { checkState(c, BST_UNCHECKED); }},
        {terms, L"STATIC",
         "The Privacy Notice explains data handling; this does not grant blanket consent.\r\nTerms revision " +
             termsRevision,
         28, 478, 624, 34, 0, 0, fontKind::small, nullptr, {}},
        {options, L"STATIC", "STARTING PROTECTION", 28, 119, 624, 20, 0, 0, fontKind::small, nullptr, {}},
        {options, L"BUTTON", "Hardened \u2014 Recommended", 28, 145, 624, 25,
         WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON, hardenedRadioId, fontKind::body, &setupControls::hardenedRadio,
         {}},
        {options, L"STATIC", "Stronger privacy and security for everyday browsing.", 52, 173, 600, 20, 0, 0,
         fontKind::small, nullptr, {}},
        {options, L"BUTTON", "Normal \u2014 Maximum compatibility", 28, 200, 624, 25, WS_TABSTOP | BS_AUTORADIOBUTTON,
         normalRadioId, fontKind::body, &setupControls::normalRadio, {}},
        {options, L"STATIC", "Standard protection with fewer website restrictions.", 52, 228, 600, 20, 0, 0,
         fontKind::small, nullptr, {}},
        {options, L"BUTTON", "Max \u2014 Advanced protection", 28, 283, 624, 25, WS_TABSTOP | BS_AUTORADIOBUTTON,
         maxRadioId, fontKind::body, &setupControls::maxRadio, {}},
        {options, L"STATIC", "Max may break some websites, sign-ins and media features.", 52, 311, 600, 24, 0, 0,
         fontKind::small, &setupControls::maxWarningLabel, {}},
        {options, L"BUTTON", "Advanced protection +", 28, 254, 225, 25, WS_GROUP | WS_TABSTOP, advancedToggleId,
         fontKind::small, &setupControls::advancedToggle,
         [checkState, &controls](HWND) { checkState(controls.hardenedRadio, BST_CHECKED); }},
        {options, L"STATIC", "INSTALLATION FOLDER", 28, 351, 624, 20, 0, 0, fontKind::small, nullptr, {}},
        {options, L"EDIT", defaultFolder, 28, 378, 624, 30, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, folderEditId,
         fontKind::body, &setupControls::folderEdit,
         [&controls, existingInstallation](HWND c) {
             send(c, EM_SETLIMITTEXT, 220, 0);
             if (existingInstallation) {
                 // An update keeps the installed folder and the saved mode; nothing here may change them.
                 for (HWND locked : {controls.folderEdit, controls.normalRadio, controls.hardenedRadio,
                                     controls.maxRadio, controls.advancedToggle}) {
                     api::EnableWindow(locked, FALSE);
                 }
             }
         }},
        {options, L"STATIC", folderNote, 28, 419, 624, 44, 0, 0, fontKind::small, nullptr, {}},
        {progress, L"STATIC",
         "Your download is checked against Norvatek's signed release manifest.\r\nKeep this window open while Orvo "
         "installs.",
         28, 148, 624, 70, 0, 0, fontKind::body, nullptr, {}},
        {progress, L"STATIC", std::string(kCheckingReleaseStatus), 28, 251, 624, 34, 0, 0, fontKind::body,
         &setupControls::statusLabel, {}},
        {progress, PROGRESS_CLASSW, "", 28, 298, 624, 12, PBS_SMOOTH, 0, fontKind::none,
         &setupControls::progressBar, {}},
        {finish, L"EDIT", "", 28, 135, 624, 225, WS_VSCROLL | WS_TABSTOP | ES_READONLY | ES_AUTOVSCROLL | ES_MULTILINE,
         resultTextId, fontKind::body, &setupControls::resultText,
         [](HWND c) { send(c, EM_SETLIMITTEXT, 0x100000, 0); }},
        {finish, L"BUTTON", "Open Orvo Browser when I finish", 28, 385, 624, 28, WS_TABSTOP | BS_AUTOCHECKBOX,
         openBrowserCheckId, fontKind::body, &setupControls::openBrowserCheck, {}},
        {finish, L"BUTTON", "Open Windows Default Apps so I can choose Orvo", 28, 424, 624, 28,
         WS_TABSTOP | BS_AUTOCHECKBOX, defaultAppsCheckId, fontKind::body, &setupControls::defaultAppsCheck,
         [checkState, &controls](HWND c) {
             checkState(controls.openBrowserCheck, BST_CHECKED);
             checkState(c, BST_UNCHECKED);
         }},
        {anyPage, L"STATIC", "", 28, 519, 624, 36, 0, 0, fontKind::small, &setupControls::messageLabel, {}},
        {anyPage, L"STATIC", "Norvatek  |  Orvo Browser Setup", 28, 576, 290, 22, 0, 0, fontKind::small, nullptr, {}},
        {anyPage, L"BUTTON", "Back", 320, 564, 98, 38, WS_TABSTOP, backButtonId, fontKind::body,
         &setupControls::backButton, {}},
        {anyPage, L"BUTTON", "Cancel", 430, 564, 98, 38, WS_TABSTOP, cancelButtonId, fontKind::body,
         &setupControls::cancelButton, {}},
        {anyPage, L"BUTTON", "Continue", 540, 564, 112, 38, WS_TABSTOP | BS_DEFPUSHBUTTON, continueButtonId,
         fontKind::body, &setupControls::continueButton, {}},
    };
}

// Gives null for fontKind::none, used by the icon and the progress bar, and child then sends no
// font.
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
    // Taking the quit message out is harmless here: both callers return false afterwards, and
    // runSetupWindow then never enters the message loop.
    MSG pending;
    while (api::PeekMessageW(&pending, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    message(text);
}

}  // namespace

setupWindow::setupWindow(runContext&& context) : context_(std::move(context)) {
    context_.progress = setupWindowSink(record_);
}

setupWindow::~setupWindow() {
    worker_.join();
    // The window may outlive the object (a quit posted from outside ends the loop first): from
    // here on its messages must not reach a record that is gone.
    if (record_.mainWindow) api::SetWindowLongPtrW(record_.mainWindow, GWLP_USERDATA, 0);
}

bool setupWindow::create() {
    buildContext build;

    api::SetProcessDPIAware();
    UINT dpi = 96;
    if (api::GetDpiForSystem.available()) dpi = api::GetDpiForSystem();
    const int screenWidth = api::GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = api::GetSystemMetrics(SM_CYSCREEN);
    build.scale = setupWindowScale(dpi, screenWidth, screenHeight);

    INITCOMMONCONTROLSEX common{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    api::InitCommonControlsEx(&common);
    build.module = api::GetModuleHandleW(nullptr);

    backgroundBrush_.reset(api::CreateSolidBrush(kBackgroundColour));
    build.icon = api::LoadIconW(build.module, MAKEINTRESOURCEW(kIconResource));
    HCURSOR cursor = api::LoadCursorW(nullptr, IDC_ARROW);

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = build.module;
    windowClass.hIcon = build.icon;
    windowClass.hCursor = cursor;
    windowClass.hbrBackground = backgroundBrush_.get();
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
                                       nullptr, nullptr, build.module, this);
    if (!window) {
        showFailure("Could not create the Orvo installer window.");
        return false;
    }
    // Before any worker can exist, so `report` may read it from then on.
    {
        const exclusiveLock guard(record_.lock);
        record_.mainWindow = window;
    }

    build.titleFont = font(fonts_, scaled(build, 28), 650);
    build.bodyFont = font(fonts_, scaled(build, 15), 400);
    build.smallFont = font(fonts_, scaled(build, 13), 400);

    const std::string existingFolder = existingSetupDirectory();
    existingInstallation_ = !existingFolder.empty();
    const std::string folder = defaultSetupFolder(existingFolder, localAppDataFolder());

    for (const controlRow& row :
         controlTable(build, controls_, context_.terms.revision, existingInstallation_, folder)) {
        HWND control = addControl(build, window, controls_, row.page, row.className, row.text, row.x, row.y,
                                  row.width, row.height, row.style, row.id, fontFor(build, row.font));
        if (row.keptIn) controls_.*row.keptIn = control;
        if (row.afterCreation) row.afterCreation(control);
    }
    if (build.creationFailed) {
        api::DestroyWindow(window);
        showFailure("Could not create the Orvo installer controls.");
        return false;
    }

    showSetupPage(setupPage::terms);
    if (context_.terms.error) textControl(controls_.messageLabel, context_.terms.error->message);
    api::ShowWindow(window, SW_SHOW);
    api::UpdateWindow(window);
    return true;
}

int setupWindow::runLoop() {
    MSG msg{};
    int result = 0;
    for (;;) {
        const int got = static_cast<int>(api::GetMessageW(&msg, nullptr, 0, 0));
        if (got <= 0) {
            result = got < 0 ? 1 : static_cast<int>(resultCode_);
            break;
        }
        if (api::IsDialogMessageW(record_.mainWindow, &msg)) continue;
        api::TranslateMessage(&msg);
        api::DispatchMessageW(&msg);
    }
    // The loop only ends once the window is gone, which the pages allow only after the worker
    // has reported its end; should it end otherwise (a quit message posted from outside), the
    // run still completes before the process may exit, and a failure that the window never got
    // to show must not leave as success. Once the finish page shows an outcome, that outcome is
    // the exit code: a later report changes nothing, as on the page itself.
    worker_.join();
    // Still on the progress page: the attempt's outcome never reached the finish page.
    const exclusiveLock guard(record_.lock);
    if (currentPage_ == setupPage::progress && record_.workerFinished && record_.workerError) result = 1;
    return result;
}

int runSetupWindow(runContext&& context) {
    // Fonts, then the brush, go with the object on every way out, after any failure message.
    setupWindow window(std::move(context));
    if (!window.create()) return 1;
    return window.runLoop();
}

}  // namespace orvo::win
