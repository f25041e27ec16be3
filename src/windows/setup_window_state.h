// The record that the setup window (UI thread) shares with its installation worker, and the
// three private messages through which the worker and the running installer reach the window.
// The messages carry no data: the receiver copies the latest values out of the record, so a
// burst of posts can never show values out of order.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "result.h"
#include "threads.h"

namespace orvo::win {

// Posted by `report` on any thread; wParam and lParam are 0.
inline constexpr UINT setupProgressMessage = WM_APP + 1;
// Posted by `setSetupResult` on the worker; wParam and lParam are 0.
inline constexpr UINT setupFinishedMessage = WM_APP + 2;
// Posted by the installer process: wParam is the phase (1 or 2), lParam the installer's own
// process ID. Honoured only from the published installer PID while the progress page shows.
inline constexpr UINT installerPhaseMessage = WM_APP + 3;

// One per window, owned by it; a run reports into it through setupWindowSink (setup_reporting.h).
// Every field is read and written only while `lock` is held, except that the UI thread, which
// alone writes `mainWindow` (once, before any worker exists), reads it without the lock. The
// lock is never held across a Windows call and nothing nests inside it.
struct setupWindowState {
    srwLock lock;
    HWND mainWindow = nullptr;             // 0 until the window exists: reports then post nothing
    std::string statusText;
    std::string noticeText;                // empty = the normal success text
    std::int64_t percent = 0;              // negative = indeterminate
    std::optional<Error> workerError;      // outcome of the last finished worker
    bool workerFinished = false;
    std::uint32_t installerPID = 0;        // 0 = no installer running
};

}  // namespace orvo::win
