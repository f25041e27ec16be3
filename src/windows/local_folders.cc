#include "local_folders.h"

#include <windows.h>

#include <random>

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

Result<std::wstring> createRunStagingFolder(const std::wstring& root) {
    std::random_device random;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::wstring folder =
            root + L"\\release-" + std::to_wstring((static_cast<unsigned long long>(random()) << 32) | random());
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return lastError();
    }
    return windowsError(ERROR_ALREADY_EXISTS);
}

void removeFolderTree(const std::wstring& folder) {
    // Links inside are removed, never followed; read-only files are made writable first. The
    // search is closed before the folder itself goes: an open search keeps it in use.
    {
        WIN32_FIND_DATAW entry{};
        const uniqueFind search(FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry,
                                                 FindExSearchNameMatch, nullptr, 0));
        if (search) {
            do {
                const std::wstring name = entry.cFileName;
                if (name == L"." || name == L"..") continue;
                const std::wstring path = folder + L"\\" + name;
                const bool isFolder = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
                const bool isLink = entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
                    SetFileAttributesW(path.c_str(), entry.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
                if (isFolder && !isLink) {
                    removeFolderTree(path);
                } else if (isFolder) {
                    RemoveDirectoryW(path.c_str());
                } else {
                    DeleteFileW(path.c_str());
                }
            } while (FindNextFileW(search.get(), &entry));
        }
    }
    RemoveDirectoryW(folder.c_str());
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
