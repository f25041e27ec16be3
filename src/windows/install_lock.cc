#include "install_lock.h"

#include "procedures.h"
#include "win_error.h"

namespace orvo::win {
namespace {


// Any object of that name counts, whatever its type: only its absence lets a run go on.
bool installerStillRunning() {
    const uniqueHandle marker(OpenEventW(SYNCHRONIZE, FALSE, kInstallerRunningName));
    return marker || GetLastError() != ERROR_FILE_NOT_FOUND;
}

}  // namespace

Result<uniqueHandle> acquireInstallMutex() {
    uniqueHandle mutex(api::CreateMutexW(nullptr, TRUE, kInstallMutexName));
    const DWORD error = GetLastError();
    if (!mutex) return windowsError(error);
    if (error == ERROR_ALREADY_EXISTS) return errorOf(errorKind::lockTaken);
    // Checked under the lock: only a holder of the lock makes the marker, so it cannot appear
    // between this look and the end of this run.
    if (installerStillRunning()) return errorOf(errorKind::lockTaken);
    return mutex;
}

Result<uniqueHandle> createInstallerMarker() {
    uniqueHandle marker(CreateEventW(nullptr, TRUE, FALSE, kInstallerRunningName));
    if (!marker) return lastError();
    return marker;
}

Status giveInstallerMarker(HANDLE marker, HANDLE process) {
    HANDLE given = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), marker, process, &given, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return lastError();
    return {};
}

Status waitForParent(std::uint64_t processId, DWORD timeoutMilliseconds) {
    if (processId == 0) return {};
    if (processId > 0xFFFFFFFFull) return errorOf(errorKind::invalidParentProcess);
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
            return errorOf(errorKind::browserStillRunning);
    }
}

}  // namespace orvo::win
