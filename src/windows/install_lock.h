// The two guards of a run: one installation or update at a time per Windows session, and the
// updater's wait for the browser that started it.
#pragma once

#include <cstdint>

#include "owned.h"
#include "result.h"

namespace orvo::win {

inline constexpr wchar_t kInstallMutexName[] = L"Local\\Norvatek.Orvo.StableInstall.v1";
// Exists while an installer that a run started is still running, also after that run has ended or
// was killed: the installer itself holds a handle to it, one it never learns about and passes to
// nobody.
inline constexpr wchar_t kInstallerRunningName[] = L"Local\\Norvatek.Orvo.StableInstall.v1.Installer";
inline constexpr DWORD kParentWaitMilliseconds = 60000;

// Exclusion rests on the named object existing, not on ownership: the holder keeps the handle
// open for its whole run and nobody ever waits on the mutex. "another Orvo install or update is
// running" when the name already exists in this session, and the same when an installer that an
// earlier run started is still running.
Result<uniqueHandle> acquireInstallMutex();

// Only under the install lock, right before an installer starts: the object behind
// kInstallerRunningName. The caller keeps this handle until the installer has exited and gives the
// installer one of its own with giveInstallerMarker once it runs (never while it is suspended: a
// run killed before resuming it would leave a suspended process holding the name for ever).
Result<uniqueHandle> createInstallerMarker();

// A handle to `marker` inside `process`, not inheritable, so that it goes with the process and
// never to whatever the process starts.
Status giveInstallerMarker(HANDLE marker, HANDLE process);

// None once the process has exited, is gone, or when no ID was given (0). The bound is a
// parameter only so tests need not wait a minute.
Status waitForParent(std::uint64_t processId, DWORD timeoutMilliseconds = kParentWaitMilliseconds);

}  // namespace orvo::win
