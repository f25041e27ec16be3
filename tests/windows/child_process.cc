// A child process for the Windows tests: `sleep MS`, `exit CODE`, `try-lock`, `hold-write PATH MS`.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "install_lock.h"
#include "utf.h"

// Returns 2 for an unknown mode or a wrong argument count; try-lock alone ignores extra arguments.
// The exit mode can return the same numbers as the failures below.
int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    const std::wstring mode = argv[1];
    if (mode == L"sleep" && argc == 3) {
        Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
        return 0;
    }
    if (mode == L"exit" && argc == 3) return static_cast<int>(std::wcstoul(argv[2], nullptr, 10));
    if (mode == L"try-lock") {
        auto lock = orvo::win::acquireInstallMutex();
        if (lock.ok()) return 0;
        // The reason goes to stdout, while the exit code 3 carries the verdict.
        std::fputs(lock.error().message.c_str(), stdout);
        return 3;
    }
    if (mode == L"hold-write" && argc == 4) {
        // The file must already exist. Without FILE_SHARE_DELETE nobody can delete or rename it
        // until the handle closes.
        HANDLE file = CreateFileW(argv[2], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 4;
        Sleep(static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
        CloseHandle(file);
        return 0;
    }
    return 2;
}
