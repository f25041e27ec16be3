// The setup window's behaviour: the window procedure, the four pages, the progress bar, the
// installation attempt on its background worker and the finish actions. Everything here runs on
// the UI thread, after runSetupWindow has created every control and filled setupWindowState.
#pragma once

#include <optional>

#include <windows.h>

#include <cstdint>

#include "result.h"
#include "setup_layout.h"
#include "setup_options.h"

namespace orvo::win {

// The procedure of the "OrvoSetupWindowV3" class; the window is created with its
// setupWindowState as the creation parameter and reaches it through GWLP_USERDATA.
LRESULT CALLBACK windowProc(HWND window, UINT messageId, WPARAM wParam, LPARAM lParam);

// Shows that page and only that page's controls; the finish page reads the last worker's outcome
// and notice.
void showSetupPage(setupPage page);

// Negative: the bar runs as a marquee. 0 to 100: the marquee stops and the bar shows that
// position (the bar keeps its default range of 0 to 100).
void setSetupProgress(std::int64_t percent);

// The user's choices as shown by the controls, validated against the embedded terms; the
// folder comes back in normal form. Fails with the validation message.
Result<setupOptions> collectSetupOptions();

// Collects and validates the choices; on failure shows the message on the options page and gives
// nothing. Otherwise stores them, clears the last outcome, shows the progress page and reports the
// first status: everything of an attempt but its worker. Gives the validated choices.
std::optional<setupOptions> beginSetupAttempt();

// The options page's "Install Orvo": begins an attempt and, when it began, starts the worker that
// runs the pipeline with its own copy of the choices.
void startSetup();

// The finish page's "Finish" after a success: the two chosen actions, then the window closes. A failed
// action leaves its message on the page and the window open.
void finishSetup();

// Waits until the current installation worker, if any, has returned. A worker runs to its end:
// it cannot be stopped half-way through an installation.
void joinSetupWorker();

}  // namespace orvo::win
