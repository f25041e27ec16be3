#include "setup_window_state.h"

#include "procedures.h"
#include "setup_reporting.h"

namespace orvo::win {

setupWindowState& setupState() {
    // Never destroyed: a worker may still report while static destructors run at exit.
    static setupWindowState* state = new setupWindowState();
    return *state;
}

namespace {

// A null handle must never reach PostMessageW: it would post a thread message to whichever
// thread is reporting instead of being dropped.
void postEmpty(HWND window, UINT messageId) {
    if (window) api::PostMessageW(window, messageId, 0, 0);
}

}  // namespace

void report(std::string_view status, std::int64_t percent) {
    setupWindowState& state = setupState();
    HWND window;
    {
        const exclusiveLock guard(state.lock);
        state.statusText.assign(status);
        state.percent = percent;
        window = state.mainWindow;
    }
    postEmpty(window, setupProgressMessage);
}

void setSetupInstallerPID(std::uint32_t processId) {
    setupWindowState& state = setupState();
    const exclusiveLock guard(state.lock);
    state.installerPID = processId;
}

void setSetupNotice(std::string_view text) {
    setupWindowState& state = setupState();
    const exclusiveLock guard(state.lock);
    state.noticeText.assign(text);
}

void setSetupResult(const std::optional<Error>& error) {
    setupWindowState& state = setupState();
    HWND window;
    {
        const exclusiveLock guard(state.lock);
        state.workerError = error;
        state.workerFinished = true;
        window = state.mainWindow;
    }
    postEmpty(window, setupFinishedMessage);
}

progressSink setupWindowSink() {
    return {report, setSetupInstallerPID, setSetupNotice};
}

}  // namespace orvo::win
