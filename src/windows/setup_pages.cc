#include "setup_pages.h"

#include <commctrl.h>
#include <shellapi.h>

#include <optional>
#include <string>

#include "installed_product.h"
#include "owned.h"
#include "pipeline.h"
#include "procedures.h"
#include "setup_controls.h"
#include "setup_layout.h"
#include "setup_reporting.h"
#include "setup_window_state.h"
#include "status_texts.h"
#include "threads.h"
#include "startup.h"
#include "time_stamp.h"
#include "utf.h"
#include "win_error.h"

namespace orvo::win {
namespace {

constexpr COLORREF kAccentTextColour = RGB(170, 77, 40);
constexpr COLORREF kBodyTextColour = RGB(38, 45, 51);

// The worker of the current or last attempt. Only the UI thread starts and joins it.
workerThread setupWorker;

bool isChecked(HWND control) { return send(control, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void show(HWND control, bool visible) { api::ShowWindow(control, visible ? SW_SHOW : SW_HIDE); }

bool termsMayBeAccepted() { return !embeddedTerms().error.has_value(); }

std::optional<Error> lastWorkerError() {
    setupWindowState& state = setupState();
    const exclusiveLock guard(state.lock);
    return state.workerError;
}

void setPageTexts(setupPage page, bool failed) {
    const setupWindowState& state = setupState();
    const setupPageTexts texts = pageTexts(page, failed);
    textControl(state.titleLabel, texts.title);
    textControl(state.subtitleLabel, texts.subtitle);
    textControl(state.continueButton, texts.continueLabel);
}

void toggleAdvanced() {
    setupWindowState& state = setupState();
    state.advancedShown = !state.advancedShown;
    show(state.maxRadio, state.advancedShown);
    show(state.maxWarningLabel, state.advancedShown);
    if (state.advancedShown) {
        textControl(state.advancedToggle, "Fewer options \u2212");
        return;
    }
    textControl(state.advancedToggle, "Advanced protection +");
    // A hidden Max option must never be the mode that gets installed.
    if (isChecked(state.maxRadio)) {
        send(state.maxRadio, BM_SETCHECK, BST_UNCHECKED, 0);
        send(state.hardenedRadio, BM_SETCHECK, BST_CHECKED, 0);
    }
}

// Buttons can be clicked programmatically even while disabled or hidden, so every command
// checks the page it belongs to instead of trusting the button state.
void onCommand(setupWindowState& state, HWND window, int id) {
    switch (id) {
    case IDOK:
    case continueButtonId:
        switch (state.currentPage) {
        case setupPage::terms:
            if (isChecked(state.acceptCheck) && termsMayBeAccepted()) showSetupPage(setupPage::options);
            break;
        case setupPage::options: startSetup(); break;
        case setupPage::finish:
            if (lastWorkerError()) showSetupPage(setupPage::options);
            else finishSetup();
            break;
        case setupPage::progress: break;
        }
        break;
    case IDCANCEL:
    case cancelButtonId:
        if (state.currentPage != setupPage::progress) api::DestroyWindow(window);
        break;
    case backButtonId:
        if (state.currentPage == setupPage::options) showSetupPage(setupPage::terms);
        break;
    case advancedToggleId:
        if (state.currentPage == setupPage::options) toggleAdvanced();
        break;
    case acceptCheckId:
        if (state.currentPage == setupPage::terms) {
            api::EnableWindow(state.continueButton, isChecked(state.acceptCheck) && termsMayBeAccepted());
        }
        break;
    default: break;
    }
}

void onProgress(setupWindowState& state) {
    std::string status;
    std::int64_t percent;
    {
        const exclusiveLock guard(state.lock);
        status = state.statusText;
        percent = state.percent;
    }
    textControl(state.statusLabel, status);
    setSetupProgress(percent);
}

void onFinished(setupWindowState& state) {
    std::optional<Error> error;
    bool finished;
    {
        const exclusiveLock guard(state.lock);
        error = state.workerError;
        finished = state.workerFinished;
    }
    if (!finished || state.currentPage != setupPage::progress) return;
    send(state.progressBar, PBM_SETMARQUEE, 0, 0);
    state.resultCode = error ? 1 : 0;
    showSetupPage(setupPage::finish);
}

// Only the installer this run started may relabel the status, and only while it runs: a late
// message from an earlier installer, or one from any other process, is dropped.
void onInstallerPhase(setupWindowState& state, WPARAM phase, LPARAM senderProcessId) {
    std::uint32_t installer;
    {
        const exclusiveLock guard(state.lock);
        installer = state.installerPID;
    }
    const auto sender = static_cast<std::uint32_t>(static_cast<std::uint64_t>(senderProcessId) & 0xFFFFFFFFu);
    if (state.currentPage != setupPage::progress || installer == 0 || installer != sender) return;
    if (phase == 1) textControl(state.statusLabel, "Preparing your installation");
    else if (phase == 2) textControl(state.statusLabel, "Finishing shortcuts and browser registration");
}

// A multi-line text box hands Tab to its parent as WM_NEXTDLGCTL; this window is no dialog, so
// it moves the focus itself, or Tab would stop at the terms box.
void onNextControl(HWND window, WPARAM wParam, LPARAM lParam) {
    if (LOWORD(lParam)) {
        api::SetFocus(reinterpret_cast<HWND>(wParam));
        return;
    }
    HWND next = api::GetNextDlgTabItem(window, api::GetFocus(), wParam != 0);
    if (next) api::SetFocus(next);
}

}  // namespace

LRESULT CALLBACK windowProc(HWND window, UINT messageId, WPARAM wParam, LPARAM lParam) {
    // The record comes with the window's creation and is kept in the window itself; messages
    // that arrive before it (the sizing ones) get the default handling.
    if (messageId == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        api::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* kept = reinterpret_cast<setupWindowState*>(api::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!kept) return api::DefWindowProcW(window, messageId, wParam, lParam);
    setupWindowState& state = *kept;
    switch (messageId) {
    case WM_DESTROY:
        api::PostQuitMessage(0);
        return 0;
    case WM_CLOSE:
        // Closing mid-attempt would leave an installation half done.
        if (state.currentPage != setupPage::progress) api::DestroyWindow(window);
        return 0;
    case WM_COMMAND:
        onCommand(state, window, LOWORD(wParam));
        return 0;
    case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        HWND control = reinterpret_cast<HWND>(lParam);
        api::SetBkMode(dc, TRANSPARENT);
        const bool accent = control == state.messageLabel || control == state.maxWarningLabel;
        api::SetTextColor(dc, accent ? kAccentTextColour : kBodyTextColour);
        return reinterpret_cast<LRESULT>(state.backgroundBrush.get());
    }
    case WM_NEXTDLGCTL:
        onNextControl(window, wParam, lParam);
        return 0;
    case setupProgressMessage:
        onProgress(state);
        return 0;
    case setupFinishedMessage:
        onFinished(state);
        return 0;
    case installerPhaseMessage:
        onInstallerPhase(state, wParam, lParam);
        return 0;
    default:
        return api::DefWindowProcW(window, messageId, wParam, lParam);
    }
}

void showSetupPage(setupPage page) {
    setupWindowState& state = setupState();
    state.currentPage = page;
    for (std::size_t index = 0; index < state.pageControls.size(); ++index) {
        for (HWND control : state.pageControls[index]) show(control, index == static_cast<std::size_t>(page));
    }
    show(state.backButton, page == setupPage::options);
    show(state.cancelButton, true);
    api::EnableWindow(state.cancelButton, page != setupPage::progress);
    api::EnableWindow(state.continueButton, page != setupPage::progress);
    textControl(state.cancelButton, "Cancel");
    textControl(state.messageLabel, "");

    switch (page) {
    case setupPage::terms:
        setPageTexts(page, false);
        api::EnableWindow(state.continueButton, isChecked(state.acceptCheck) && termsMayBeAccepted());
        api::SetFocus(state.termsText);
        break;
    case setupPage::options:
        setPageTexts(page, false);
        show(state.maxRadio, state.advancedShown);
        show(state.maxWarningLabel, state.advancedShown);
        api::SetFocus(state.existingInstallation ? state.continueButton : state.hardenedRadio);
        break;
    case setupPage::progress:
        setPageTexts(page, false);
        break;
    case setupPage::finish: {
        show(state.cancelButton, false);
        std::optional<Error> error;
        std::string notice;
        {
            const exclusiveLock guard(state.lock);
            error = state.workerError;
            notice = state.noticeText;
        }
        if (error) {
            setPageTexts(page, true);
            textControl(state.resultText, error->message);
            textControl(state.cancelButton, "Close");
            show(state.cancelButton, true);
            show(state.openBrowserCheck, false);
            show(state.defaultAppsCheck, false);
        } else {
            setPageTexts(page, false);
            textControl(state.resultText,
                        notice.empty() ? "Orvo Browser was installed successfully.\r\nYour existing profile and "
                                         "saved security settings are preserved."
                                       : notice);
        }
        api::SetFocus(state.continueButton);
        break;
    }
    }
}

void setSetupProgress(std::int64_t percent) {
    const setupWindowState& state = setupState();
    const LONG style = api::GetWindowLongW(state.progressBar, GWL_STYLE);
    if (percent < 0) {
        api::SetWindowLongW(state.progressBar, GWL_STYLE, style | PBS_MARQUEE);
        send(state.progressBar, PBM_SETMARQUEE, 1, 30);
        return;
    }
    send(state.progressBar, PBM_SETMARQUEE, 0, 0);
    api::SetWindowLongW(state.progressBar, GWL_STYLE, style & ~static_cast<LONG>(PBS_MARQUEE));
    send(state.progressBar, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

Result<setupOptions> collectSetupOptions() {
    const setupWindowState& state = setupState();
    const embeddedTermsState& terms = embeddedTerms();
    // The finish choices are carried over untouched: the finish page reads its boxes itself.
    setupOptions candidate = state.storedOptions;
    candidate.TermsAccepted = isChecked(state.acceptCheck);
    candidate.TermsRevision = terms.revision;
    candidate.TermsSHA256 = terms.sha256;
    candidate.AcceptedAt = nowTimeStamp();
    candidate.InstallDir = controlText(state.folderEdit);
    candidate.SecurityMode = std::string(setupSecurityMode(isChecked(state.normalRadio), isChecked(state.maxRadio)));
    candidate.Window = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(state.mainWindow));
    return validateSetupOptions(terms.revision, terms.sha256, candidate);
}

std::optional<setupOptions> beginSetupAttempt() {
    setupWindowState& state = setupState();
    Result<setupOptions> options = collectSetupOptions();
    if (!options) {
        textControl(state.messageLabel, options.error().message);
        return std::nullopt;
    }
    state.storedOptions = options.value();
    {
        const exclusiveLock guard(state.lock);
        state.workerError.reset();
        state.noticeText.clear();
        state.workerFinished = false;
    }
    showSetupPage(setupPage::progress);
    report(kCheckingReleaseStatus, 0);
    return std::move(options.value());
}

void startSetup() {
    // The previous attempt's worker reported its end before page 1 came back; this only
    // collects the thread.
    joinSetupWorker();
    std::optional<setupOptions> options = beginSetupAttempt();
    if (!options) return;
    // The context outlives the window, and so every worker.
    const runContext& context = *setupState().context;
    Result<workerThread> started = workerThread::start([&context, copy = std::move(*options)] {
        const Status outcome = runPipeline(context, &copy);
        setSetupResult(outcome.optionalError());
    });
    // Without a worker nothing would ever leave the progress page.
    if (!started) return setSetupResult(started.error());
    setupWorker = std::move(started.value());
}

void finishSetup() {
    setupWindowState& state = setupState();
    if (isChecked(state.openBrowserCheck)) {
        const std::wstring folder = wide(state.storedOptions.InstallDir);
        const std::wstring program = folder + L"\\" + wide(kBrowserExecutableName);
        std::wstring commandLine = L"\"" + program + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION started{};
        const BOOL ok = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                       CREATE_NO_WINDOW, nullptr, folder.c_str(), &startup, &started);
        const Error failure = ok ? Error{} : lastError();
        send(state.openBrowserCheck, BM_SETCHECK, BST_UNCHECKED, 0);
        if (!ok) {
            textControl(state.resultText, "Orvo is installed, but could not be opened. " + failure.message);
            return;
        }
        uniqueHandle process(started.hProcess);
        uniqueHandle thread(started.hThread);
    }
    if (isChecked(state.defaultAppsCheck)) {
        const HINSTANCE opened =
            api::ShellExecuteW(state.mainWindow, L"open", L"ms-settings:defaultapps?registeredAppUser=Orvo%20Browser",
                               nullptr, nullptr, SW_SHOWNORMAL);
        send(state.defaultAppsCheck, BM_SETCHECK, BST_UNCHECKED, 0);
        if (reinterpret_cast<INT_PTR>(opened) <= 32) {
            textControl(state.resultText,
                        "Orvo is installed. Windows Default Apps could not be opened; you can choose Orvo in Windows "
                        "Settings later.");
            return;
        }
    }
    api::DestroyWindow(state.mainWindow);
}

void joinSetupWorker() { setupWorker.join(); }

}  // namespace orvo::win
