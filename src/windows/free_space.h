// The staging folder's volume: whether the installer fits before anything is written, and a full
// disk during the writing told as such.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "result.h"

namespace orvo::win {

// None when the volume that holds `folder` has room for `installerSize` bytes for this user
// (quotas count); otherwise the full-disk error naming `folder`.
Status checkRoomForInstaller(const std::wstring& folder, std::uint64_t installerSize);

// ERROR_DISK_FULL and ERROR_HANDLE_DISK_FULL.
bool isDiskFull(DWORD code);

// The full-disk error naming `folder` (with the system's code) when `error` is the system's
// ERROR_DISK_FULL or ERROR_HANDLE_DISK_FULL, else `error` unchanged.
Error diskFullOr(const Error& error, const std::wstring& folder, std::uint64_t installerSize);

}  // namespace orvo::win
