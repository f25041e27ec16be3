#include "setup_window_state.h"

#include "procedures.h"
#include "setup_reporting.h"

namespace orvo::win {
namespace {

// A null handle must never reach PostMessageW: it would post a thread message to whichever
// thread is reporting instead of being dropped.
void postEmpty(HWND window, UINT messageId) {
    if (window) api::PostMessageW(window, messageId, 0, 0);
}

}  // namespace

void report(setupWindowState& record, std::string_view status, std::int64_t percent) {
    HWND window;
    {
        const exclusiveLock guard(record.lock);
        record.statusText.assign(status);
        record.percent = percent;
        window = record.mainWindow;
    }
    postEmpty(window, setupProgressMessage);
}

void setSetupInstallerPID(setupWindowState& record, std::uint32_t processId) {
    const exclusiveLock guard(record.lock);
    record.installerPID = processId;
}

void setSetupNotice(setupWindowState& record, std::string_view text) {
    const exclusiveLock guard(record.lock);
    record.noticeText.assign(text);
}

void setSetupResult(setupWindowState& record, const std::optional<Error>& error) {
    HWND window;
    {
        const exclusiveLock guard(record.lock);
        record.workerError = error;
        record.workerFinished = true;
        window = record.mainWindow;
    }
    postEmpty(window, setupFinishedMessage);
}

progressSink setupWindowSink(setupWindowState& record) {
    return {[&record](std::string_view status, std::int64_t percent) { report(record, status, percent); },
            [&record](std::uint32_t processId) { setSetupInstallerPID(record, processId); },
            [&record](std::string_view text) { setSetupNotice(record, text); }};
}

}  // namespace orvo::win
