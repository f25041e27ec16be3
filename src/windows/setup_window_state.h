// The one record shared by the setup window (UI thread) and the installation worker, and the
// three private messages through which the worker and the running installer reach the window.
// The messages carry no data: the receiver copies the latest values out of the record, so a
// burst of posts can never show values out of order.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "owned.h"
#include "result.h"
#include "run_context.h"
#include "setup_layout.h"
#include "setup_options.h"
#include "threads.h"

namespace orvo::win {

// Posted by `report` on any thread; wParam and lParam are 0.
inline constexpr UINT setupProgressMessage = WM_APP + 1;
// Posted by `setSetupResult` on the worker; wParam and lParam are 0.
inline constexpr UINT setupFinishedMessage = WM_APP + 2;
// Posted by the installer process: wParam is the phase (1 or 2), lParam the installer's own
// process ID. Honoured only from the published installer PID while the progress page shows.
inline constexpr UINT installerPhaseMessage = WM_APP + 3;

// Ownership: fields marked "locked" are read and written only while `lock` is held; every other
// field belongs to the UI thread alone, except `mainWindow`, which the UI thread writes once
// before any worker exists and `report` reads under the lock, and `context`, which the UI thread
// writes before any worker exists. The lock is never held across a
// Windows call and nothing nests inside it.
struct setupWindowState {
    srwLock lock;
    // What every attempt runs with: the context the entry built, which outlives the window. Set
    // by the UI thread before any worker exists.
    const runContext* context = nullptr;
    HWND mainWindow = nullptr;
    HWND statusLabel = nullptr;
    HWND resultText = nullptr;
    HWND progressBar = nullptr;
    HWND continueButton = nullptr;
    HWND cancelButton = nullptr;
    HWND backButton = nullptr;
    uniqueBrush backgroundBrush;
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
    // Every font made for the window; deleted when the window is gone.
    std::vector<uniqueFont> fonts;
    std::string statusText;                // locked
    std::string noticeText;                // locked; empty = the normal success text
    std::int64_t percent = 0;              // locked; negative = indeterminate
    std::optional<Error> workerError;      // locked; outcome of the last finished worker
    std::int64_t resultCode = 0;
    setupPage currentPage = setupPage::terms;
    bool advancedShown = false;
    bool existingInstallation = false;
    bool workerFinished = false;           // locked
    setupOptions storedOptions;
    std::uint32_t installerPID = 0;        // locked; 0 = no installer running
};

// The single instance; lives until the process exits.
setupWindowState& setupState();

}  // namespace orvo::win
