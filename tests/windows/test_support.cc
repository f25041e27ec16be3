/*
 * Starts helper programs from the folder of the running test and provides temporary folders and
 * whole-file reads and writes. startChild() leaves the child running and hands its process handle
 * to the caller, for waitExit() to wait on; runChild() blocks until the child ends and returns its
 * output; holdForWriting() builds on the first two. Failures of the child helpers show in what
 * they return, such as an empty handle or STILL_ACTIVE, and it is up to the test to check for
 * them.
 */
#include "test_support.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace orvo::test {

std::wstring testProgramFolder() {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
    std::wstring path(buffer, n);
    return path.substr(0, path.find_last_of(L"\\/"));
}

childProcess startChild(const std::wstring& program, const std::wstring& arguments) {
    const std::wstring exe = testProgramFolder() + L"\\" + program;
    // The path is quoted because it can hold spaces, and the string is not const because
    // CreateProcessW may write into the command line.
    std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    childProcess child;
    if (CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &info)) {
        CloseHandle(info.hThread);
        child.process.reset(info.hProcess);
        child.id = info.dwProcessId;
    }
    return child;
}

DWORD waitExit(const childProcess& child, DWORD milliseconds) {
    // A failed wait, for example on the empty handle of a child that did not start, counts as a
    // time-out too.
    if (WaitForSingleObject(child.process.get(), milliseconds) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = 0;
    GetExitCodeProcess(child.process.get(), &code);
    return code;
}

childResult runChild(const std::wstring& program, const std::wstring& arguments) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    CreatePipe(&readEnd, &writeEnd, &inherit, 0);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    const std::wstring exe = testProgramFolder() + L"\\" + program;
    std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION info{};
    childResult result{STILL_ACTIVE, {}};
    const BOOL started = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &info);
    // This copy has to go before reading starts: while any write end is open, ReadFile waits for
    // more instead of reporting the end.
    CloseHandle(writeEnd);
    if (started) {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(readEnd, buffer, sizeof(buffer), &n, nullptr) && n > 0) result.output.append(buffer, n);
        // Waiting comes after the output is drained, since a child blocked on a full pipe would
        // not exit.
        WaitForSingleObject(info.hProcess, INFINITE);
        GetExitCodeProcess(info.hProcess, &result.exitCode);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    CloseHandle(readEnd);
    return result;
}

// Started again when its open lost the race against our check that it has the file (a check that
// must conflict with it to see it).
childProcess holdForWriting(const std::wstring& path, DWORD milliseconds) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        childProcess holder =
            startChild(L"orvo_test_child.exe", L"hold-write \"" + path + L"\" " + std::to_wstring(milliseconds));
        while (waitExit(holder, 50) == STILL_ACTIVE) {
            // The probe shares reading only, so it conflicts with a writer that has the file open.
            // It is closed at the end of each turn, as it would otherwise keep the child from
            // opening the file itself.
            const win::uniqueFile probe(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!probe && GetLastError() == ERROR_SHARING_VIOLATION) return holder;
        }
    }
    return {};
}

temporaryFolder::temporaryFolder() {
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, base);
    std::random_device random;
    path_ = std::wstring(base) + L"orvo-test-" + std::to_wstring(random()) + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(path_.c_str(), nullptr);
}

temporaryFolder::~temporaryFolder() {
    // With an error code remove_all reports a failure instead of throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(path_), ignored);
}

void writeFileBytes(const std::wstring& path, const std::string& bytes) {
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFileBytes(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Folders count as existing too.
bool fileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::uint64_t nowMilliseconds() { return GetTickCount64(); }

}  // namespace orvo::test
