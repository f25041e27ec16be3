#include "free_space.h"

#include "disk_space.h"
#include "utf.h"
#include "win_error.h"

namespace orvo::win {

Status checkRoomForInstaller(const std::wstring& folder, std::uint64_t installerSize) {
    ULARGE_INTEGER available{};
    // A failed query returns the system's error, not the full-disk message.
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return lastError();
    return checkFreeSpace(available.QuadPart, installerSize, narrow(folder));
}

bool isDiskFull(DWORD code) { return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL; }

Error diskFullOr(const Error& error, const std::wstring& folder, std::uint64_t installerSize) {
    if (error.kind != errorKind::system || !isDiskFull(error.code)) return error;
    Error full = diskFullError(narrow(folder), installerSize);
    full.code = error.code;
    return full;
}

}  // namespace orvo::win
