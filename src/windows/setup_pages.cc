#include "setup_window.h"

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
#include "status_texts.h"
#include "threads.h"
#include "utf.h"
#include "win_error.h"

namespace orvo::win {
namespace {

constexpr COLORREF kAccentTextColour = RGB(170, 77, 40);
constexpr COLORREF kBodyTextColour = RGB(38, 45, 51);

bool isChecked(HWND control) { return send(control, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void show(HWND control, bool visible) { api::ShowWindow(control, visible ? SW_SHOW : SW_HIDE); }

// A multi-line text box hands Tab to its parent as WM_NEXTDLGCTL; this window is no dialog, so
// it moves the focus itself, or Tab would stop at the terms box.
void onNextControl(HWND window, WPARAM wParam, LPARAM lParam) {
    // A nonzero low word means wParam is the handle of the control to focus. Otherwise wParam is a
    // direction: zero for the next tab stop, nonzero for the previous one.
    if (LOWORD(lParam)) {
        api::SetFocus(reinterpret_cast<HWND>(wParam));
        return;
    }
    HWND next = api::GetNextDlgTabItem(window, api::GetFocus(), wParam != 0);
    if (next) api::SetFocus(next);
}

}  // namespace

bool setupWindow::termsMayBeAccepted() const { return !context_.terms.error.has_value(); }

std::optional<Error> setupWindow::lastWorkerError() {
    const exclusiveLock guard(record_.lock);
    return record_.workerError;
}

void setupWindow::setPageTexts(setupPage page, bool failed) {
    const setupPageTexts texts = pageTexts(page, failed);
    textControl(controls_.titleLabel, texts.title);
    textControl(controls_.subtitleLabel, texts.subtitle);
    textControl(controls_.continueButton, texts.continueLabel);
}

void setupWindow::toggleAdvanced() {
    advancedShown_ = !advancedShown_;
    show(controls_.maxRadio, advancedShown_);
    show(controls_.maxWarningLabel, advancedShown_);
    if (advancedShown_) {
        textControl(controls_.advancedToggle, "Fewer options \u2212");
        return;
    }
    textControl(controls_.advancedToggle, "Advanced protection +");
    // A hidden Max option must never be the mode that gets installed.
    if (isChecked(controls_.maxRadio)) {
        send(controls_.maxRadio, BM_SETCHECK, BST_UNCHECKED, 0);
        send(controls_.hardenedRadio, BM_SETCHECK, BST_CHECKED, 0);
    }
}

// Buttons can be clicked programmatically even while disabled or hidden, so every command
// checks the page it belongs to instead of trusting the button state.
void setupWindow::onCommand(HWND window, int id) {
    switch (id) {
    case IDOK:
    case continueButtonId:
        switch (currentPage_) {
        case setupPage::terms:
            if (isChecked(controls_.acceptCheck) && termsMayBeAccepted()) showSetupPage(setupPage::options);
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
        if (currentPage_ != setupPage::progress) api::DestroyWindow(window);
        break;
    case backButtonId:
        if (currentPage_ == setupPage::options) showSetupPage(setupPage::terms);
        break;
    case advancedToggleId:
        if (currentPage_ == setupPage::options) toggleAdvanced();
        break;
    case acceptCheckId:
        if (currentPage_ == setupPage::terms) {
            api::EnableWindow(controls_.continueButton, isChecked(controls_.acceptCheck) && termsMayBeAccepted());
        }
        break;
    default: break;
    }
}

void setupWindow::onProgress() {
    std::string status;
    std::int64_t percent;
    {
        const exclusiveLock guard(record_.lock);
        status = record_.statusText;
        percent = record_.percent;
    }
    textControl(controls_.statusLabel, status);
    setSetupProgress(percent);
}

void setupWindow::onFinished() {
    std::optional<Error> error;
    bool finished;
    {
        const exclusiveLock guard(record_.lock);
        error = record_.workerError;
        finished = record_.workerFinished;
    }
    if (!finished || currentPage_ != setupPage::progress) return;
    send(controls_.progressBar, PBM_SETMARQUEE, 0, 0);
    resultCode_ = error ? 1 : 0;
    showSetupPage(setupPage::finish);
}

// Only the installer this run started may relabel the status, and only while it runs: a late
// message from an earlier installer, or one from any other process, is dropped.
void setupWindow::onInstallerPhase(WPARAM phase, LPARAM senderProcessId) {
    std::uint32_t installer;
    {
        const exclusiveLock guard(record_.lock);
        installer = record_.installerPID;
    }
    const auto sender = static_cast<std::uint32_t>(static_cast<std::uint64_t>(senderProcessId) & 0xFFFFFFFFu);
    if (currentPage_ != setupPage::progress || installer == 0 || installer != sender) return;
    if (phase == 1) textControl(controls_.statusLabel, "Preparing your installation");
    else if (phase == 2) textControl(controls_.statusLabel, "Finishing shortcuts and browser registration");
}

LRESULT CALLBACK setupWindow::windowProc(HWND window, UINT messageId, WPARAM wParam, LPARAM lParam) {
    // The object comes with the window's creation and is kept in the window itself; messages
    // that arrive before it (the sizing ones) get the default handling.
    if (messageId == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        api::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* kept = reinterpret_cast<setupWindow*>(api::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!kept) return api::DefWindowProcW(window, messageId, wParam, lParam);
    return kept->handle(window, messageId, wParam, lParam);
}

LRESULT setupWindow::handle(HWND window, UINT messageId, WPARAM wParam, LPARAM lParam) {
    switch (messageId) {
    case WM_DESTROY:
        api::PostQuitMessage(0);
        return 0;
    case WM_CLOSE:
        // Closing mid-attempt would leave an installation half done.
        if (currentPage_ != setupPage::progress) api::DestroyWindow(window);
        return 0;
    case WM_COMMAND:
        onCommand(window, LOWORD(wParam));
        return 0;
    case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        HWND control = reinterpret_cast<HWND>(lParam);
        api::SetBkMode(dc, TRANSPARENT);
        const bool accent = control == controls_.messageLabel || control == controls_.maxWarningLabel;
        api::SetTextColor(dc, accent ? kAccentTextColour : kBodyTextColour);
        return reinterpret_cast<LRESULT>(backgroundBrush_.get());
    }
    case WM_NEXTDLGCTL:
        onNextControl(window, wParam, lParam);
        return 0;
    case setupProgressMessage:
        onProgress();
        return 0;
    case setupFinishedMessage:
        onFinished();
        return 0;
    case installerPhaseMessage:
        onInstallerPhase(wParam, lParam);
        return 0;
    default:
        return api::DefWindowProcW(window, messageId, wParam, lParam);
    }
}

void setupWindow::showSetupPage(setupPage page) {
    currentPage_ = page;
    for (std::size_t index = 0; index < controls_.pageControls.size(); ++index) {
        for (HWND control : controls_.pageControls[index]) show(control, index == static_cast<std::size_t>(page));
    }
    show(controls_.backButton, page == setupPage::options);
    show(controls_.cancelButton, true);
    api::EnableWindow(controls_.cancelButton, page != setupPage::progress);
    api::EnableWindow(controls_.continueButton, page != setupPage::progress);
    textControl(controls_.cancelButton, "Cancel");
    textControl(controls_.messageLabel, "");

    switch (page) {
    case setupPage::terms:
        setPageTexts(page, false);
        api::EnableWindow(controls_.continueButton, isChecked(controls_.acceptCheck) && termsMayBeAccepted());
        api::SetFocus(controls_.termsText);
        break;
    case setupPage::options:
        setPageTexts(page, false);
        show(controls_.maxRadio, advancedShown_);
        show(controls_.maxWarningLabel, advancedShown_);
        api::SetFocus(existingInstallation_ ? controls_.continueButton : controls_.hardenedRadio);
        break;
    case setupPage::progress:
        setPageTexts(page, false);
        break;
    case setupPage::finish: {
        show(controls_.cancelButton, false);
        std::optional<Error> error;
        std::string notice;
        {
            const exclusiveLock guard(record_.lock);
            error = record_.workerError;
            notice = record_.noticeText;
        }
        if (error) {
            setPageTexts(page, true);
            textControl(controls_.resultText, error->message);
            textControl(controls_.cancelButton, "Close");
            show(controls_.cancelButton, true);
            show(controls_.openBrowserCheck, false);
            show(controls_.defaultAppsCheck, false);
        } else {
            setPageTexts(page, false);
            textControl(controls_.resultText,
                        notice.empty() ? "Orvo Browser was installed successfully.\r\nYour existing profile and "
                                         "saved security settings are preserved."
                                       : notice);
        }
        api::SetFocus(controls_.continueButton);
        break;
    }
    }
}

void setupWindow::setSetupProgress(std::int64_t percent) {
    const LONG style = api::GetWindowLongW(controls_.progressBar, GWL_STYLE);
    if (percent < 0) {
        api::SetWindowLongW(controls_.progressBar, GWL_STYLE, style | PBS_MARQUEE);
        send(controls_.progressBar, PBM_SETMARQUEE, 1, 30);
        return;
    }
    send(controls_.progressBar, PBM_SETMARQUEE, 0, 0);
    api::SetWindowLongW(controls_.progressBar, GWL_STYLE, style & ~static_cast<LONG>(PBS_MARQUEE));
    send(controls_.progressBar, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

Result<setupOptions> setupWindow::collectSetupOptions() {
    const embeddedTermsState& terms = context_.terms;
    // The finish choices are carried over untouched: the finish page reads its boxes itself.
    setupOptions candidate = storedOptions_;
    candidate.TermsAccepted = isChecked(controls_.acceptCheck);
    candidate.TermsRevision = terms.revision;
    candidate.TermsSHA256 = terms.sha256;
    candidate.AcceptedAt = context_.clock();
    candidate.InstallDir = controlText(controls_.folderEdit);
    candidate.SecurityMode = std::string(setupSecurityMode(isChecked(controls_.normalRadio), isChecked(controls_.maxRadio)));
    candidate.Window = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(record_.mainWindow));
    return validateSetupOptions(terms.revision, terms.sha256, candidate);
}

std::optional<setupOptions> setupWindow::beginSetupAttempt() {
    Result<setupOptions> options = collectSetupOptions();
    if (!options) {
        textControl(controls_.messageLabel, options.error().message);
        return std::nullopt;
    }
    storedOptions_ = options.value();
    {
        const exclusiveLock guard(record_.lock);
        record_.workerError.reset();
        record_.noticeText.clear();
        record_.workerFinished = false;
    }
    showSetupPage(setupPage::progress);
    report(record_, kCheckingReleaseStatus, 0);
    return std::move(options.value());
}

void setupWindow::startSetup() {
    // The previous attempt's worker reported its end before page 1 came back; this only
    // collects the thread.
    worker_.join();
    std::optional<setupOptions> options = beginSetupAttempt();
    if (!options) return;
    // The worker borrows the context and the record, which the object keeps until it has joined
    // the worker, and nothing else of the window.
    Result<workerThread> started =
        workerThread::start([&context = context_, &record = record_, copy = std::move(*options)] {
            const Status outcome = runPipeline(context, &copy);
            setSetupResult(record, outcome.optionalError());
        });
    // Without a worker nothing would ever leave the progress page.
    if (!started) return setSetupResult(record_, started.error());
    worker_ = std::move(started.value());
}

void setupWindow::finishSetup() {
    if (isChecked(controls_.openBrowserCheck)) {
        const std::wstring folder = wide(storedOptions_.InstallDir);
        const std::wstring program = folder + L"\\" + wide(kBrowserExecutableName);
        std::wstring commandLine = L"\"" + program + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION started{};
        const BOOL ok = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                       CREATE_NO_WINDOW, nullptr, folder.c_str(), &startup, &started);
        const Error failure = ok ? Error{} : lastError();
        send(controls_.openBrowserCheck, BM_SETCHECK, BST_UNCHECKED, 0);
        if (!ok) {
            textControl(controls_.resultText, "Orvo is installed, but could not be opened. " + failure.message);
            return;
        }
        uniqueHandle process(started.hProcess);
        uniqueHandle thread(started.hThread);
    }
    if (isChecked(controls_.defaultAppsCheck)) {
        const HINSTANCE opened =
            api::ShellExecuteW(record_.mainWindow, L"open", L"ms-settings:defaultapps?registeredAppUser=Orvo%20Browser",
                               nullptr, nullptr, SW_SHOWNORMAL);
        send(controls_.defaultAppsCheck, BM_SETCHECK, BST_UNCHECKED, 0);
        if (reinterpret_cast<INT_PTR>(opened) <= 32) {
            textControl(controls_.resultText,
                        "Orvo is installed. Windows Default Apps could not be opened; you can choose Orvo in Windows "
                        "Settings later.");
            return;
        }
    }
    api::DestroyWindow(record_.mainWindow);
}

}  // namespace orvo::win
