// Helpers shared by the Windows tests: the test programs' folder and child processes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "owned.h"

namespace orvo::test {

// The folder that holds the test programs (and their helper programs).
std::wstring testProgramFolder();

struct childProcess {
    win::uniqueHandle process;
    DWORD id = 0;
};

// Starts a helper program from the test folder with the given command-line tail.
childProcess startChild(const std::wstring& program, const std::wstring& arguments);

// Waits for the child and gives its exit code (STILL_ACTIVE on time-out).
DWORD waitExit(const childProcess& child, DWORD milliseconds = 60000);

// Another process that holds `path` open for writing (sharing reading and writing, not deletion)
// for about `milliseconds`, already holding it when this returns; an invalid process when it
// never managed to.
childProcess holdForWriting(const std::wstring& path, DWORD milliseconds);

// Runs a helper program to its end, capturing standard output.
struct childResult {
    DWORD exitCode = 0;
    std::string output;
};
childResult runChild(const std::wstring& program, const std::wstring& arguments);

// A fresh empty folder under the temporary folder, removed with its content by the destructor.
class temporaryFolder {
public:
    temporaryFolder();
    ~temporaryFolder();
    temporaryFolder(const temporaryFolder&) = delete;
    temporaryFolder& operator=(const temporaryFolder&) = delete;
    const std::wstring& path() const { return path_; }
    std::wstring join(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

void writeFileBytes(const std::wstring& path, const std::string& bytes);
std::string readFileBytes(const std::wstring& path);
bool fileExists(const std::wstring& path);

// Milliseconds from a monotonic clock.
std::uint64_t nowMilliseconds();

}  // namespace orvo::test
