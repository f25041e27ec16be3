// The two guards of a run: one installation or update at a time per Windows session, and the
// updater's wait for the browser that started it.
#pragma once

#include <cstdint>

#include "owned.h"
#include "result.h"

namespace orvo::win {

inline constexpr wchar_t kInstallMutexName[] = L"Local\\Norvatek.Orvo.StableInstall.v1";
inline constexpr DWORD kParentWaitMilliseconds = 60000;

// Exclusion rests on the named object existing, not on ownership: the holder keeps the handle
// open for its whole run and nobody ever waits on the mutex. "another Orvo install or update is
// running" when the name already exists in this session.
Result<uniqueHandle> acquireInstallMutex();

// None once the process has exited, is gone, or when no ID was given (0). The bound is a
// parameter only so tests need not wait a minute.
Status waitForParent(std::uint64_t processId, DWORD timeoutMilliseconds = kParentWaitMilliseconds);

}  // namespace orvo::win
