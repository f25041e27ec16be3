// Stands for the running browser that starts the updater: prints its own Windows process ID on
// standard output (one line, flushed), waits the given number of milliseconds and exits 0.
//   orvo_parent_process.exe MILLISECONDS
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvo_parent_process.exe MILLISECONDS\n");
        return 2;
    }
    std::printf("%lu\n", GetCurrentProcessId());
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10)));
    return 0;
}
