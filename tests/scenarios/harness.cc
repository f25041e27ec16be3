// The Windows half of one updater scenario. The driver (updater_scenarios.py) runs it under Wine;
// it prepares what only a process inside the prefix can prepare, runs the program once and
// reports what only such a process can see afterwards.
//
//   orvo_scenario_harness [--registry none|VERSION] [--install-dir DIR] [--local-app-data DIR]
//                         [--parent none|running|exits|gone] [--hold-lock] [--kill-when FILE]
//                         --stderr FILE -- PROGRAM [ARGUMENT...]
//
//   --registry      none: remove the browser's entries under HKEY_CURRENT_USER; VERSION: register
//                   that version as installed in --install-dir, as the browser's installer does
//   --local-app-data  the program's %LocalAppData%, so that each run has a staging root of its own;
//                   none: the program runs without one
//   --parent        the browser process whose ID "{parent}" in an argument stands for:
//                   running (until the program has ended), exits (after 3 seconds), gone (has
//                   already exited) or none
//   --hold-lock     hold the install mutex, as a second installation would, during the run
//   --kill-when     end the program with TerminateProcess, as a crash or a user's kill would, as soon
//                   as FILE exists (the driver makes it when the run has reached a phase)
//   --stderr        the file that receives the program's standard error, byte for byte
//
// Standard output: one "name value" line per fact, for the driver to judge:
//   parent-pid N, exit-code N, parent-exit-ms N (Unix milliseconds; "exits" only),
//   display-version V or "-" when absent, staging-root present|absent, one staging-entry NAME per
//   entry of the staging root, and "killed 1" when --kill-when ended the program.
// Problems of the harness itself exit with 2 after a "harness-error" line.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvoBrowser";
constexpr wchar_t kProductKey[] = L"Software\\Norvatek\\OrvoBrowser";
// Written out here rather than taken from the product: the name is an interface with the browser.
constexpr wchar_t kInstallMutex[] = L"Local\\Norvatek.Orvo.StableInstall.v1";

struct handle {
    HANDLE h = nullptr;
    handle() = default;
    explicit handle(HANDLE value) : h(value == INVALID_HANDLE_VALUE ? nullptr : value) {}
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    handle(handle&& other) noexcept : h(other.h) { other.h = nullptr; }
    ~handle() {
        if (h) CloseHandle(h);
    }
    explicit operator bool() const { return h != nullptr; }
};

struct options {
    std::wstring registry;  // empty: leave the registry alone
    std::wstring installDir;
    std::wstring localAppData;
    std::wstring parent = L"none";
    bool holdLock = false;
    std::wstring killWhen;
    std::wstring stderrPath;
    std::vector<std::wstring> command;
};

[[noreturn]] void harnessError(const std::wstring& what, DWORD code = 0) {
    std::wprintf(L"harness-error %ls (%lu)\n", what.c_str(), static_cast<unsigned long>(code));
    std::fflush(stdout);
    std::exit(2);
}

options parse(int argc, wchar_t** argv) {
    options o;
    int i = 1;
    const auto value = [&](const wchar_t* name) -> std::wstring {
        if (i + 1 >= argc) harnessError(std::wstring(name) + L" needs a value");
        return argv[++i];
    };
    for (; i < argc; ++i) {
        const std::wstring a = argv[i];
        if (a == L"--") {
            for (++i; i < argc; ++i) o.command.emplace_back(argv[i]);
            break;
        }
        if (a == L"--registry") o.registry = value(L"--registry");
        else if (a == L"--install-dir") o.installDir = value(L"--install-dir");
        else if (a == L"--local-app-data") o.localAppData = value(L"--local-app-data");
        else if (a == L"--parent") o.parent = value(L"--parent");
        else if (a == L"--hold-lock") o.holdLock = true;
        else if (a == L"--kill-when") o.killWhen = value(L"--kill-when");
        else if (a == L"--stderr") o.stderrPath = value(L"--stderr");
        else harnessError(L"unknown option " + a);
    }
    if (o.command.empty() || o.stderrPath.empty()) harnessError(L"usage: see the comment at the top of harness.cc");
    if (o.registry != L"" && o.registry != L"none" && o.installDir.empty())
        harnessError(L"--registry VERSION needs --install-dir");
    return o;
}

std::wstring environment(const wchar_t* name) {
    wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    if (n == 0 || n >= 32768) harnessError(std::wstring(name) + L" is not set");
    return buffer;
}

std::wstring stagingRoot() { return environment(L"LocalAppData") + L"\\Norvatek\\Orvo\\InstallStaging"; }

void setString(HKEY key, const wchar_t* name, const std::wstring& value) {
    const LSTATUS status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) harnessError(std::wstring(L"cannot set ") + name, status);
}

void prepareRegistry(const options& o) {
    if (o.registry.empty()) return;
    for (const wchar_t* key : {kUninstallKey, kProductKey}) {
        const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, key);
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) harnessError(L"cannot remove a key", status);
        RegDeleteKeyW(HKEY_CURRENT_USER, key);
    }
    if (o.registry == L"none") return;
    HKEY uninstall = nullptr, product = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kUninstallKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &uninstall, nullptr) !=
            ERROR_SUCCESS ||
        RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &product, nullptr) !=
            ERROR_SUCCESS)
        harnessError(L"cannot create the browser's keys");
    setString(uninstall, L"DisplayName", L"Orvo Browser");
    setString(uninstall, L"DisplayVersion", o.registry);
    setString(uninstall, L"InstallLocation", o.installDir);
    setString(product, L"InstallPath", o.installDir);
    RegCloseKey(uninstall);
    RegCloseKey(product);
}

std::wstring displayVersion() {
    wchar_t buffer[256] = {};
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    DWORD type = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion", RRF_RT_ANY, &type, buffer, &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return L"-";
    return buffer;
}

std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

struct process {
    handle h;
    DWORD id = 0;
};

process start(const std::wstring& commandLine, const STARTUPINFOW& startup, BOOL inherit) {
    std::wstring line = commandLine;
    STARTUPINFOW copy = startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit, 0, nullptr, nullptr, &copy, &info))
        harnessError(L"cannot start " + commandLine, GetLastError());
    CloseHandle(info.hThread);
    process p;
    p.h.h = info.hProcess;
    p.id = info.dwProcessId;
    return p;
}

std::wstring ownFolder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    return folder.substr(0, folder.find_last_of(L'\\'));
}

process startParent(const std::wstring& mode) {
    if (mode == L"none") return {};
    const std::wstring child = quoted(ownFolder() + L"\\orvo_test_child.exe");
    STARTUPINFOW startup{sizeof(startup)};
    if (mode == L"running") return start(child + L" sleep 600000", startup, FALSE);
    if (mode == L"exits") return start(child + L" sleep 3000", startup, FALSE);
    if (mode == L"gone") {
        process p = start(child + L" exit 0", startup, FALSE);
        WaitForSingleObject(p.h.h, INFINITE);
        const DWORD id = p.id;
        CloseHandle(p.h.h);  // the last handle: the ID names no process any more
        p.h.h = nullptr;
        p.id = id;
        return p;
    }
    harnessError(L"unknown --parent " + mode);
}

std::wstring substituted(std::wstring argument, DWORD parent) {
    const std::wstring mark = L"{parent}";
    for (std::size_t at; (at = argument.find(mark)) != std::wstring::npos;)
        argument.replace(at, mark.size(), std::to_wstring(parent));
    return argument;
}

long long unixMilliseconds(const FILETIME& time) {
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    return static_cast<long long>((value.QuadPart - 116444736000000000ull) / 10000);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const options o = parse(argc, argv);
    prepareRegistry(o);
    if (o.localAppData == L"none") {
        if (!SetEnvironmentVariableW(L"LocalAppData", nullptr)) harnessError(L"cannot unset LocalAppData", GetLastError());
    } else if (!o.localAppData.empty() && !SetEnvironmentVariableW(L"LocalAppData", o.localAppData.c_str())) {
        harnessError(L"cannot set LocalAppData", GetLastError());
    }
    const handle lock(o.holdLock ? CreateMutexW(nullptr, TRUE, kInstallMutex) : nullptr);
    if (o.holdLock && (!lock || GetLastError() == ERROR_ALREADY_EXISTS)) harnessError(L"cannot take the install mutex");
    process parent = startParent(o.parent);

    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    const handle errors(CreateFileW(o.stderrPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    const handle nullDevice(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!errors || !nullDevice) harnessError(L"cannot open the standard handles", GetLastError());
    STARTUPINFOW startup{sizeof(startup)};
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullDevice.h;
    startup.hStdOutput = nullDevice.h;
    startup.hStdError = errors.h;
    std::wstring commandLine;
    for (const std::wstring& argument : o.command)
        commandLine += (commandLine.empty() ? L"" : L" ") + quoted(substituted(argument, parent.id));
    const process program = start(commandLine, startup, TRUE);
    bool killed = false;
    while (WaitForSingleObject(program.h.h, o.killWhen.empty() ? INFINITE : 10) == WAIT_TIMEOUT) {
        if (GetFileAttributesW(o.killWhen.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        killed = TerminateProcess(program.h.h, 137) != FALSE;
        WaitForSingleObject(program.h.h, INFINITE);
        break;
    }
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(program.h.h, &exitCode)) harnessError(L"no exit code", GetLastError());

    std::wprintf(L"parent-pid %lu\nexit-code %lu\n", static_cast<unsigned long>(parent.id),
                 static_cast<unsigned long>(exitCode));
    if (killed) std::wprintf(L"killed 1\n");
    if (parent.h && o.parent == L"running") TerminateProcess(parent.h.h, 0);
    if (parent.h && o.parent == L"exits") {
        WaitForSingleObject(parent.h.h, INFINITE);
        FILETIME created, exited, kernel, user;
        if (GetProcessTimes(parent.h.h, &created, &exited, &kernel, &user))
            std::wprintf(L"parent-exit-ms %lld\n", unixMilliseconds(exited));
    }
    std::wprintf(L"display-version %ls\n", displayVersion().c_str());
    const std::filesystem::path root(o.localAppData == L"none" ? std::wstring() : stagingRoot());
    std::error_code failed;
    const bool present = !root.empty() && std::filesystem::is_directory(root, failed);
    std::wprintf(L"staging-root %ls\n", present ? L"present" : L"absent");
    if (present)
        for (const auto& entry : std::filesystem::directory_iterator(root, failed))
            std::wprintf(L"staging-entry %ls\n", entry.path().filename().c_str());
    std::fflush(stdout);
    return 0;
}
