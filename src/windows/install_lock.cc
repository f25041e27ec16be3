#include "install_lock.h"

#include "procedures.h"
#include "win_error.h"

namespace orvo::win {

Result<uniqueHandle> acquireInstallMutex() {
    uniqueHandle mutex(api::CreateMutexW(nullptr, TRUE, kInstallMutexName));
    const DWORD error = GetLastError();
    if (!mutex) return windowsError(error);
    if (error == ERROR_ALREADY_EXISTS) return fail("another Orvo install or update is running");
    return mutex;
}

Status waitForParent(std::uint64_t processId, DWORD timeoutMilliseconds) {
    if (processId == 0) return {};
    if (processId > 0xFFFFFFFFull) return fail("invalid parent process ID");
    uniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(processId)));
    if (!process) {
        const DWORD error = GetLastError();
        if (error == ERROR_INVALID_PARAMETER) return {};  // already gone
        return windowsError(error);
    }
    switch (WaitForSingleObject(process.get(), timeoutMilliseconds)) {
        case WAIT_OBJECT_0:
            return {};
        case WAIT_FAILED:
            return lastError();
        default:
            return fail("Orvo did not close for the update; reopen Orvo and retry");
    }
}

}  // namespace orvo::win
