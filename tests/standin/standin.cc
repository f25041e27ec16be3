// A stand-in for the browser's own Windows installer, for the tests and the demo. It accepts the
// installer's arguments of both roles, leaves the registry entries and files the bootstrapper
// confirms, posts the phase messages to the setup window and exits with a chosen code.
//
// What it does comes from a configuration block appended to its own file, so one built binary,
// padded to any size, can be every release payload:
//
//   [program image][zero padding][config: UTF-8 "key=value" lines][footer: 16 bytes]
//   footer = "ORVO-SI1", image length (uint32 LE), config length (uint32 LE)
//
// Keys: version (required), exit-code, delay-ms, phase-delay-ms, omit (repeatable),
// require-terms-revision, record-command-line, record-runs, no-registry, linger-ms. pack-standin.py
// writes the block.
//
// record-runs names a file that every copy appends "start PID" to as it begins and "end PID" to
// as it ends: two starts without an end between them are two installers at once.
//
// linger-ms stands for a virus scanner that looks at the installer as it exits: a copy of the
// stand-in keeps its file open (shared for reading only) for that long after the stand-in itself
// has exited, with the same working folder.
//
// Started without arguments it exits 0 at once: that is how the "Orvo Browser.exe" and the
// uninstaller it leaves behind (copies of its bare image) behave when somebody starts them.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr char kFooterMagic[8] = {'O', 'R', 'V', 'O', '-', 'S', 'I', '1'};
constexpr DWORD kFooterSize = 16;
constexpr DWORD kMaxConfigSize = 65536;
constexpr UINT kInstallerPhaseMessage = 0x8003;

// Exit codes of the installer contract, and one of its own for a payload nobody configured.
constexpr int kTermsDiffer = 51010;
constexpr int kOptionsRejected = 51011;
constexpr int kCannotWriteFiles = 51013;
constexpr int kNotConfigured = 2;

constexpr wchar_t kApplicationName[] = L"Orvo Browser.exe";
constexpr wchar_t kUninstallerName[] = L"Uninstall Orvo Browser.exe";
constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvoBrowser";
constexpr wchar_t kProductKey[] = L"Software\\Norvatek\\OrvoBrowser";

struct config {
    std::wstring version;
    DWORD exitCode = 0;
    DWORD delayMs = 0;
    DWORD phaseDelayMs = 0;
    std::vector<std::wstring> omit;
    std::wstring requireTermsRevision;
    std::wstring recordCommandLine;
    std::wstring recordRuns;
    bool noRegistry = false;
    DWORD lingerMs = 0;
};

struct fileHandle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~fileHandle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

struct keyHandle {
    HKEY h = nullptr;
    ~keyHandle() {
        if (h) RegCloseKey(h);
    }
};

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrowed(std::wstring_view text) {
    if (text.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

bool readAt(HANDLE file, std::uint64_t offset, void* buffer, DWORD size) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    return ReadFile(file, buffer, size, &read, &at) && read == size;
}

std::uint32_t littleEndian32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::wstring ownPath() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return path;
}

// The bare program image (without padding and configuration) and the configuration text.
// The bootstrapper may still hold its read-only lock on this file while we start, so the file is
// opened for reading with every kind of sharing.
bool readOwnTrailer(std::string& image, std::string& configText) {
    fileHandle file;
    file.h = CreateFileW(ownPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.h, &size) || size.QuadPart < kFooterSize) return false;
    const std::uint64_t total = static_cast<std::uint64_t>(size.QuadPart);
    unsigned char footer[kFooterSize];
    if (!readAt(file.h, total - kFooterSize, footer, kFooterSize)) return false;
    if (std::string_view(reinterpret_cast<const char*>(footer), 8) != std::string_view(kFooterMagic, 8)) return false;
    const std::uint32_t imageLength = littleEndian32(footer + 8);
    const std::uint32_t configLength = littleEndian32(footer + 12);
    if (configLength > kMaxConfigSize || imageLength == 0 ||
        std::uint64_t{imageLength} + configLength + kFooterSize > total)
        return false;
    configText.assign(configLength, '\0');
    if (configLength && !readAt(file.h, total - kFooterSize - configLength, configText.data(), configLength))
        return false;
    image.assign(imageLength, '\0');
    return readAt(file.h, 0, image.data(), imageLength);
}

bool parseNumber(std::wstring_view text, DWORD& out) {
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + static_cast<unsigned>(c - L'0');
    }
    if (value > 0xFFFFFFFFull) return false;
    out = static_cast<DWORD>(value);
    return true;
}

bool parseConfig(std::string_view text, config& out) {
    std::wstring all = widen(text);
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find(L'\n', start);
        if (end == std::wstring::npos) end = all.size();
        const std::wstring_view line(all.data() + start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        const std::size_t equals = line.find(L'=');
        if (equals == std::wstring_view::npos) return false;
        const std::wstring_view key = line.substr(0, equals);
        const std::wstring value(line.substr(equals + 1));
        if (key == L"version") out.version = value;
        else if (key == L"exit-code") { if (!parseNumber(value, out.exitCode)) return false; }
        else if (key == L"delay-ms") { if (!parseNumber(value, out.delayMs)) return false; }
        else if (key == L"phase-delay-ms") { if (!parseNumber(value, out.phaseDelayMs)) return false; }
        else if (key == L"omit") out.omit.push_back(value);
        else if (key == L"require-terms-revision") out.requireTermsRevision = value;
        else if (key == L"record-command-line") out.recordCommandLine = value;
        else if (key == L"record-runs") out.recordRuns = value;
        else if (key == L"no-registry") out.noRegistry = value == L"1";
        else if (key == L"linger-ms") { if (!parseNumber(value, out.lingerMs)) return false; }
        else return false;
    }
    return !out.version.empty();
}

bool writeWhole(const std::wstring& path, std::string_view bytes) {
    fileHandle file;
    file.h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    return bytes.empty() ||
           (WriteFile(file.h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size());
}

// One line, in one write, at the end of what others appended.
void appendLine(const std::wstring& path, const std::string& line) {
    fileHandle file;
    file.h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (file.h != INVALID_HANDLE_VALUE) WriteFile(file.h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

std::vector<std::wstring> splitArguments(const std::wstring& line) {
    std::vector<std::wstring> out;
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &count);
    if (!argv) return out;
    for (int i = 0; i < count; ++i) out.emplace_back(argv[i]);
    LocalFree(argv);
    return out;
}

bool startsWith(std::wstring_view text, std::wstring_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isLowerHex64(std::wstring_view text) {
    if (text.size() != 64) return false;
    for (wchar_t c : text)
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
    return true;
}

bool isDecimal(std::wstring_view text) {
    if (text.empty() || text.size() > 20) return false;
    for (wchar_t c : text)
        if (c < L'0' || c > L'9') return false;
    return true;
}

struct setupArguments {
    std::wstring termsRevision;
    HWND window = nullptr;
    std::wstring folder;
};

// The setup role's command line as a real installer reads it: "/D=" is everything after the
// last " /D=" up to the end of the line, spaces included; the switches before it must be exactly
// the integrated setup options, each once, in any order.
bool parseSetupArguments(const std::wstring& line, setupArguments& out) {
    const std::size_t at = line.rfind(L" /D=");
    if (at == std::wstring::npos) return false;
    out.folder = line.substr(at + 4);
    const bool absolute = out.folder.size() >= 4 && out.folder[1] == L':' && out.folder[2] == L'\\' &&
                          ((out.folder[0] >= L'A' && out.folder[0] <= L'Z') ||
                           (out.folder[0] >= L'a' && out.folder[0] <= L'z'));
    if (!absolute) return false;

    const std::vector<std::wstring> arguments = splitArguments(line.substr(0, at));
    bool silent = false, generation = false, accepted = false, revision = false, digest = false, mode = false,
         window = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::wstring& a = arguments[i];
        bool* seen = nullptr;
        if (a == L"/S") seen = &silent;
        else if (a == L"/ORVO_SETUP=3") seen = &generation;
        else if (a == L"/ORVO_TERMS_ACCEPTED=1") seen = &accepted;
        else if (startsWith(a, L"/ORVO_TERMS_REVISION=") && a.size() > 21) {
            seen = &revision;
            out.termsRevision = a.substr(21);
        } else if (startsWith(a, L"/ORVO_TERMS_SHA256=") && isLowerHex64(std::wstring_view(a).substr(19))) {
            seen = &digest;
        } else if (a == L"/ORVO_SECURITY_MODE=normal" || a == L"/ORVO_SECURITY_MODE=hardened" ||
                   a == L"/ORVO_SECURITY_MODE=max") {
            seen = &mode;
        } else if (startsWith(a, L"/ORVO_SETUP_HWND=") && isDecimal(std::wstring_view(a).substr(17))) {
            seen = &window;
            out.window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::wcstoull(a.c_str() + 17, nullptr, 10)));
        }
        if (!seen || *seen) return false;
        *seen = true;
    }
    return silent && generation && accepted && revision && digest && mode && window;
}

bool parseUpdaterArguments(const std::wstring& line) {
    const std::vector<std::wstring> arguments = splitArguments(line);
    return arguments.size() == 4 && arguments[1] == L"--updated" && arguments[2] == L"/S" &&
           arguments[3] == L"--force-run";
}

std::wstring registeredInstallPath() {
    keyHandle key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ, &key.h) != ERROR_SUCCESS) return {};
    wchar_t buffer[1024] = {};
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key.h, L"InstallPath", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return buffer;
}

std::wstring defaultInstallFolder() {
    wchar_t* localAppData = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &localAppData))) return {};
    std::wstring folder = std::wstring(localAppData) + L"\\Programs\\Orvo Browser";
    CoTaskMemFree(localAppData);
    return folder;
}

bool createFolderTree(const std::wstring& folder) {
    if (CreateDirectoryW(folder.c_str(), nullptr)) return true;
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    if (error != ERROR_PATH_NOT_FOUND) return false;
    const std::size_t slash = folder.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash < 3) return false;
    return createFolderTree(folder.substr(0, slash)) && CreateDirectoryW(folder.c_str(), nullptr);
}

bool setString(HKEY key, const wchar_t* name, const std::wstring& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool registerInstallation(const std::wstring& folder, const std::wstring& version) {
    keyHandle uninstall, product;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kUninstallKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &uninstall.h,
                        nullptr) != ERROR_SUCCESS ||
        RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &product.h, nullptr) !=
            ERROR_SUCCESS)
        return false;
    return setString(uninstall.h, L"DisplayName", L"Orvo Browser") &&
           setString(uninstall.h, L"DisplayVersion", version) &&
           setString(uninstall.h, L"InstallLocation", folder) &&
           setString(uninstall.h, L"UninstallString", L"\"" + folder + L"\\" + kUninstallerName + L"\"") &&
           setString(product.h, L"InstallPath", folder);
}

bool omitted(const config& settings, const wchar_t* name) {
    for (const std::wstring& o : settings.omit)
        if (o == name) return true;
    return false;
}

bool install(const config& settings, const std::wstring& folder, const std::string& image) {
    if (!createFolderTree(folder)) return false;
    for (const wchar_t* name : {kApplicationName, kUninstallerName})
        if (!omitted(settings, name) && !writeWhole(folder + L"\\" + name, image)) return false;
    return settings.noRegistry || registerInstallation(folder, settings.version);
}

void postPhase(HWND window, WPARAM phase) {
    if (window) PostMessageW(window, kInstallerPhaseMessage, phase, static_cast<LPARAM>(GetCurrentProcessId()));
}

// What the stand-in does once configured; its exit code.
int act(const config& settings, const std::wstring& line, const std::string& image) {
    const bool updater = parseUpdaterArguments(line);
    setupArguments setup;
    if (!updater && !parseSetupArguments(line, setup)) return kOptionsRejected;
    if (!updater && !settings.requireTermsRevision.empty() && setup.termsRevision != settings.requireTermsRevision)
        return kTermsDiffer;

    postPhase(setup.window, 1);
    if (settings.exitCode != 0) {
        Sleep(settings.delayMs);
        return static_cast<int>(settings.exitCode);
    }
    Sleep(settings.phaseDelayMs);

    std::wstring folder = setup.folder;
    if (updater) {
        folder = registeredInstallPath();
        if (folder.empty()) folder = defaultInstallFolder();
    }
    if (folder.empty() || !install(settings, folder, image)) return kCannotWriteFiles;

    postPhase(setup.window, 2);
    Sleep(settings.delayMs);
    return 0;
}

constexpr wchar_t kHoldOwnFile[] = L"--hold-own-file";

// Starts the copy that keeps this file open for `milliseconds` and returns once it does.
void leaveHolder(DWORD milliseconds) {
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    const HANDLE holding = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    if (!holding) return;
    const std::wstring self = ownPath();
    std::wstring line = L"\"" + self + L"\" " + kHoldOwnFile + L" " + std::to_wstring(milliseconds) + L" " +
                        std::to_wstring(reinterpret_cast<std::uintptr_t>(holding));
    STARTUPINFOW startup{sizeof(startup)};
    PROCESS_INFORMATION info{};
    if (CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        const HANDLE either[] = {holding, info.hProcess};
        WaitForMultipleObjects(2, either, FALSE, 10000);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    CloseHandle(holding);
}

// The copy's side: arguments MS EVENT.
int holdOwnFile(const std::vector<std::wstring>& arguments) {
    DWORD milliseconds = 0;
    if (arguments.size() != 4 || !parseNumber(arguments[2], milliseconds) || !isDecimal(arguments[3])) return 2;
    fileHandle file;
    file.h = CreateFileW(ownPath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    SetEvent(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(arguments[3].c_str(), nullptr, 10))));
    if (file.h == INVALID_HANDLE_VALUE) return 3;
    Sleep(milliseconds);
    return 0;
}

int run() {
    const std::wstring line = GetCommandLineW();
    const std::vector<std::wstring> arguments = splitArguments(line);
    if (arguments.size() <= 1) return 0;
    if (arguments[1] == kHoldOwnFile) return holdOwnFile(arguments);

    std::string image, configText;
    config settings;
    if (!readOwnTrailer(image, configText) || !parseConfig(configText, settings)) return kNotConfigured;
    const std::string pid = std::to_string(GetCurrentProcessId());
    if (!settings.recordRuns.empty()) appendLine(settings.recordRuns, "start " + pid + "\n");
    if (!settings.recordCommandLine.empty()) writeWhole(settings.recordCommandLine, narrowed(line));
    const int exitCode = act(settings, line, image);
    if (!settings.recordRuns.empty()) appendLine(settings.recordRuns, "end " + pid + "\n");
    if (settings.lingerMs) leaveHolder(settings.lingerMs);
    return exitCode;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return run(); }
