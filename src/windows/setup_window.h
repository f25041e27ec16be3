// The setup role's window as one object: it owns its controls (UI thread only), the record it
// shares with its installation worker (setup_window_state.h) and that worker. Construction and
// the message loop are in setup_window.cc; the behaviour (the window procedure, the pages, the
// attempt and the finish actions) in setup_pages.cc.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "owned.h"
#include "result.h"
#include "run_context.h"
#include "setup_controls.h"
#include "setup_layout.h"
#include "setup_options.h"
#include "setup_window_state.h"
#include "threads.h"

namespace orvo::win {

inline constexpr wchar_t kSetupWindowClass[] = L"OrvoSetupWindowV3";
inline constexpr wchar_t kSetupWindowTitle[] = L"Orvo Browser Setup";

// Everything here runs on the thread that made the object, which also runs the message loop:
// Windows delivers a window's messages only to the thread that created it. Only the worker runs
// elsewhere, and it touches the run context and the record alone.
class setupWindow {
public:
    // Every attempt runs the pipeline with `context`; its progress goes to this window's record,
    // whatever sink the context came with. Makes no window yet.
    explicit setupWindow(runContext&& context);
    // Waits for a worker that still runs, then deletes the fonts, then the brush.
    ~setupWindow();
    setupWindow(const setupWindow&) = delete;
    setupWindow& operator=(const setupWindow&) = delete;

    // Builds the window and every control and shows the terms page; when it cannot, it has told
    // the user and returns false. Once per process: the window class is never unregistered.
    bool create();
    // Runs the message loop until the window is gone and gives the exit code: the outcome of the
    // last finished attempt (0 when none failed), or 1 when the loop failed. Returns only once no
    // worker runs.
    int runLoop();

    // Collects and validates the choices; on failure shows the message on the options page and
    // gives nothing. Otherwise stores them, clears the last outcome, shows the progress page and
    // reports the first status: everything of an attempt but its worker.
    std::optional<setupOptions> beginSetupAttempt();

    // What the worker reports into; a test reports here as the worker would.
    setupWindowState& record() { return record_; }
    // What every attempt runs with.
    const runContext& attemptContext() const { return context_; }

private:
    // The procedure of the window class; the object comes with the window's creation and is kept
    // in the window (GWLP_USERDATA).
    static LRESULT CALLBACK windowProc(HWND window, UINT messageId, WPARAM wParam, LPARAM lParam);
    LRESULT handle(HWND window, UINT messageId, WPARAM wParam, LPARAM lParam);
    void onCommand(HWND window, int id);
    void onProgress();
    void onFinished();
    void onInstallerPhase(WPARAM phase, LPARAM senderProcessId);
    void toggleAdvanced();
    void setPageTexts(setupPage page, bool failed);
    bool termsMayBeAccepted() const;
    std::optional<Error> lastWorkerError();

    // Shows that page and only that page's controls; the finish page reads the last worker's
    // outcome and notice.
    void showSetupPage(setupPage page);
    // Negative: the bar runs as a marquee. 0 to 100: the marquee stops and the bar shows that
    // position (the bar keeps its default range of 0 to 100).
    void setSetupProgress(std::int64_t percent);
    // The user's choices as shown by the controls, validated against the context's terms; the
    // folder comes back in normal form. Fails with the validation message.
    Result<setupOptions> collectSetupOptions();
    // "Install Orvo": begins an attempt and, when it began, starts the worker that runs the
    // pipeline with its own copy of the choices.
    void startSetup();
    // "Finish" after a success: the two chosen actions, then the window closes. A failed action
    // leaves its message on the page and the window open.
    void finishSetup();

    runContext context_;
    setupWindowState record_;
    setupControls controls_;
    // Declared before the fonts, so that the fonts go first.
    uniqueBrush backgroundBrush_;
    std::vector<uniqueFont> fonts_;
    std::int64_t resultCode_ = 0;
    setupPage currentPage_ = setupPage::terms;
    bool advancedShown_ = false;
    bool existingInstallation_ = false;
    setupOptions storedOptions_;
    // Last, so that it is joined before anything it borrows goes. Only the UI thread starts and
    // joins it.
    workerThread worker_;
};

// The whole user interface of the setup role, on the calling (main) thread: the window built
// with `context`, its message loop, its exit code; 1 when the window could not be built. Call
// once per process.
int runSetupWindow(runContext&& context);

}  // namespace orvo::win
