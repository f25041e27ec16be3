// The setup window's behaviour: the window procedure, the four pages, the progress bar, the
// installation attempt on its background worker and the finish actions. Everything here runs on
// the UI thread, after runSetupWindow has created every control and filled setupWindowState.
#pragma once

#include <optional>

#include <windows.h>

#include <cstdint>

#include "result.h"
#include "setup_options.h"

namespace orvo::win {

// The procedure of the "OrvoSetupWindowV3" class.
LRESULT CALLBACK windowProc(HWND window, UINT messageId, WPARAM wParam, LPARAM lParam);

// Shows page 0 (terms), 1 (options), 2 (progress) or 3 (finish) and only that page's controls;
// page 3 reads the last worker's outcome and notice.
void showSetupPage(std::int64_t page);

// Negative: the bar runs as a marquee. 0 to 100: the marquee stops and the bar shows that
// position (the bar keeps its default range of 0 to 100).
void setSetupProgress(std::int64_t percent);

// The user's choices as shown by the controls, validated against the embedded terms; the
// folder comes back in normal form. Fails with the validation message.
Result<setupOptions> collectSetupOptions();

// Page 1's "Install Orvo": on valid choices, switches to page 2 and starts the worker; otherwise
// shows the validation message and stays.
// Collects and validates the choices; on failure shows the message on page 1 and gives nothing.
// Otherwise stores them, clears the last outcome, shows page 2 and reports the first status:
// everything of an attempt but its worker.
std::optional<setupOptions> beginSetupAttempt();

void startSetup();

// Page 3's "Finish" after a success: the two chosen actions, then the window closes. A failed
// action leaves its message on the page and the window open.
void finishSetup();

// Waits until the current installation worker, if any, has returned. A worker runs to its end:
// it cannot be stopped half-way through an installation.
void joinSetupWorker();

}  // namespace orvo::win
