#include "local_folders.h"

#include <windows.h>

#include <random>
#include <string_view>
#include <vector>

#include "owned.h"
#include "win_error.h"

namespace orvo::win {

Result<std::wstring> localAppData() {
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetEnvironmentVariableW(L"LocalAppData", value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) return fail("%LocalAppData% is not defined");
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        value.resize(n);
    }
}

std::wstring receiptFolder(const std::wstring& localAppDataFolder) {
    return localAppDataFolder + L"\\Norvatek\\Orvo";
}

std::wstring stagingRoot(const std::wstring& localAppDataFolder) {
    return receiptFolder(localAppDataFolder) + L"\\InstallStaging";
}

Status createFolders(const std::wstring& folder) {
    // Each prefix that ends before a separator, from the outermost down; the drive or share root
    // itself always exists, so failures before the first real folder are not errors of ours.
    for (std::size_t end = 0; end != std::wstring::npos;) {
        end = folder.find_first_of(L"\\/", end + 1);
        const std::wstring prefix = folder.substr(0, end);
        if (prefix.empty() || prefix.back() == L':') continue;
        if (CreateDirectoryW(prefix.c_str(), nullptr)) continue;
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(prefix.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        if (end != std::wstring::npos && (error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_NAME)) continue;
        return windowsError(error);
    }
    return {};
}

namespace {

constexpr std::wstring_view kRunFolderPrefix = L"release-";
// Long enough for an exited process's working folder to be released (100 to 300 ms measured
// under Wine) and for a scanner's look at the staged file; short enough not to hold up the end
// of a run that can do nothing more.
constexpr ULONGLONG kRemovalPatienceMs = 2000;
constexpr DWORD kRemovalRetryMs = 50;

// Removes the folder with everything in it; 0 when it is gone, else the first failure met.
// Links inside are removed, never followed; read-only files are made writable first. The
// listing is read whole before anything goes: a listing that changes under it may skip entries
// (Wine's does).
DWORD removeFolderTree(const std::wstring& folder) {
    std::vector<WIN32_FIND_DATAW> entries;
    WIN32_FIND_DATAW entry{};
    {
        // Closed before anything goes: an open search keeps the folder in use.
        const uniqueFind search(FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry,
                                                 FindExSearchNameMatch, nullptr, 0));
        if (search) {
            do {
                const std::wstring_view name = entry.cFileName;
                if (name != L"." && name != L"..") entries.push_back(entry);
            } while (FindNextFileW(search.get(), &entry));
        }
    }

    DWORD failure = 0;
    const auto note = [&failure](BOOL done) {
        if (!done && failure == 0) failure = GetLastError();
    };
    for (const WIN32_FIND_DATAW& found : entries) {
        const std::wstring path = folder + L"\\" + found.cFileName;
        const bool isFolder = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        const bool isLink = found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
            SetFileAttributesW(path.c_str(), found.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
        if (isFolder && !isLink) {
            if (const DWORD inner = removeFolderTree(path); inner != 0 && failure == 0) failure = inner;
        } else if (isFolder) {
            note(RemoveDirectoryW(path.c_str()));
        } else {
            note(DeleteFileW(path.c_str()));
        }
    }
    note(RemoveDirectoryW(folder.c_str()));
    if (failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND) return 0;
    return failure;
}

}  // namespace

Result<runStagingFolder> createRunStagingFolder(const std::wstring& root) {
    std::random_device random;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::wstring folder = root + L"\\" + std::wstring(kRunFolderPrefix) +
                                    std::to_wstring((static_cast<unsigned long long>(random()) << 32) | random());
        if (!CreateDirectoryW(folder.c_str(), nullptr)) {
            if (GetLastError() != ERROR_ALREADY_EXISTS) return lastError();
            continue;
        }
        // Listing access is what makes the share mode count: a handle without read, write or
        // delete access would keep nobody out.
        uniqueFile hold(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (hold) return runStagingFolder{folder, std::move(hold)};
        const DWORD error = GetLastError();
        // A sweep in another session claimed the new folder first; it removes it.
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            continue;
        RemoveDirectoryW(folder.c_str());
        return windowsError(error);
    }
    return windowsError(ERROR_ALREADY_EXISTS);
}

void removeRunStagingFolder(runStagingFolder& folder) {
    folder.hold.reset();
    const ULONGLONG giveUp = GetTickCount64() + kRemovalPatienceMs;
    for (;;) {
        const DWORD failure = removeFolderTree(folder.path);
        if (failure != ERROR_SHARING_VIOLATION && failure != ERROR_DIR_NOT_EMPTY) return;
        if (GetTickCount64() >= giveUp) return;
        Sleep(kRemovalRetryMs);
    }
}

void sweepStagingRoot(const std::wstring& root) {
    std::vector<std::wstring> left;
    {
        // Read whole and closed before anything goes, like every listing here.
        WIN32_FIND_DATAW entry{};
        const uniqueFind search(FindFirstFileExW((root + L"\\" + std::wstring(kRunFolderPrefix) + L"*").c_str(),
                                                 FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0));
        if (!search) return;
        do {
            const std::wstring_view name = entry.cFileName;
            // Plain folders of our own naming only: the pattern also matches short names and
            // other letter cases, and a link is nothing a run made.
            if (name.starts_with(kRunFolderPrefix) && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                left.push_back(root + L"\\" + std::wstring(name));
        } while (FindNextFileW(search.get(), &entry));
    }

    for (const std::wstring& path : left) {
        // Opening for deletion fails while a live run holds the folder. A run takes its hold
        // right after creating the folder and before putting anything in it, so a folder that
        // passes holds nothing of a live run: at most a run that has just created it takes it
        // up now (and the removal below fails), or meets this probe and draws another name.
        // (The probe is closed first: Wine lists a folder through a handle that does not share
        // deletion.)
        if (uniqueFile(CreateFileW(path.c_str(), DELETE | FILE_LIST_DIRECTORY,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)))
            removeFolderTree(path);
    }
}

Result<std::wstring> executablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return lastError();
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= 32768) return windowsError(ERROR_INSUFFICIENT_BUFFER);
        path.resize(path.size() * 2);
    }
}

}  // namespace orvo::win
