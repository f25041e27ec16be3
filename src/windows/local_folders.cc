#include "local_folders.h"

#include <windows.h>
#include <winternl.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "owned.h"
#include "procedures.h"
#include "staging_rules.h"
#include "utf.h"
#include "win_error.h"

namespace orvo::win {

Result<std::wstring> localAppData() {
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetEnvironmentVariableW(L"LocalAppData", value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) return errorOf(errorKind::noLocalAppData);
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

constexpr NTSTATUS kStatusObjectNameCollision = static_cast<NTSTATUS>(0xC0000035L);
constexpr NTSTATUS kStatusDeletePending = static_cast<NTSTATUS>(0xC0000056L);
// Not in every SDK's headers.
constexpr ULONG kFileOpenReparsePoint = 0x00200000;
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1, kDispositionPosixSemantics = 0x2, kDispositionIgnoreReadOnly = 0x10;
// What the removal meets when an entry is not the one listed: a link followed (Wine opens the
// target whatever the flags say) or something swapped in. It is left, and nothing retries it.
constexpr DWORD kNotTheListedEntry = ERROR_CANT_ACCESS_FILE;

DWORD dosError(NTSTATUS status) {
    // A file another process still deletes: as much "in use" as a sharing violation.
    if (status == kStatusDeletePending) return ERROR_ACCESS_DENIED;
    return api::RtlNtStatusToDosError(status);
}

// The system may let go of these a moment later: an exited child's working folder, a scanner's
// open file, a file it still deletes (access denied until its last handle closes), and a folder
// whose entries are in one of those states.
bool worthRetrying(DWORD failure) {
    return failure == ERROR_SHARING_VIOLATION || failure == ERROR_DIR_NOT_EMPTY || failure == ERROR_ACCESS_DENIED;
}

DWORD gone(DWORD failure) {
    return failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND ? 0 : failure;
}

// Opens or creates `name` inside the folder that `parent` holds: the entry itself, a link
// included, whatever the path of the parent has become.
NTSTATUS openInside(HANDLE parent, std::wstring_view name, ACCESS_MASK access, ULONG share, ULONG disposition,
                    ULONG options, uniqueFile& opened) {
    UNICODE_STRING unicodeName{};
    unicodeName.Buffer = const_cast<wchar_t*>(name.data());
    unicodeName.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    unicodeName.MaximumLength = unicodeName.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &unicodeName, 0, parent, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    options |= FILE_SYNCHRONOUS_IO_NONALERT | kFileOpenReparsePoint;
    const NTSTATUS status =
        disposition == FILE_OPEN
            ? api::NtOpenFile(&handle, access | SYNCHRONIZE, &attributes, &io, share, options)
            : api::NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, share, disposition,
                                options, nullptr, 0);
    if (NT_SUCCESS(status)) opened.reset(handle);
    return status;
}

// The handle's path on its volume as the system resolved it; empty when it cannot say.
std::wstring handlePath(HANDLE handle, std::vector<unsigned char>& buffer) {
    buffer.resize(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
    if (!GetFileInformationByHandleEx(handle, FileNameInfo, info, static_cast<DWORD>(buffer.size()))) return {};
    return std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
}

struct listedEntry {
    std::wstring name;
    DWORD attributes;
};

// One removal: the budget it may spend and a buffer for the queries.
struct removal {
    entryBudget budget;
    std::vector<unsigned char> buffer;
};

// The folder's listing, read whole through its handle before anything goes (a listing that
// changes under it may skip entries; Wine's does). Each entry takes one from the budget; the
// listing stops where the budget does.
std::vector<listedEntry> listFolder(HANDLE folder, removal& job) {
    std::vector<listedEntry> entries;
    std::vector<unsigned char> chunk(64 * 1024);
    for (FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;; kind = FileFullDirectoryInfo) {
        if (!GetFileInformationByHandleEx(folder, kind, chunk.data(), static_cast<DWORD>(chunk.size()))) break;
        for (std::size_t offset = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(chunk.data() + offset);
            std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                if (!job.budget.take()) return entries;
                entries.push_back({std::move(name), entry->FileAttributes});
            }
            if (entry->NextEntryOffset == 0) break;
            offset += entry->NextEntryOffset;
        }
    }
    return entries;
}

// Marks the entry the handle holds for deletion; it goes when the handle closes (at once where
// the system has POSIX semantics).
DWORD deleteThrough(HANDLE handle, DWORD attributes) {
    FILE_DISPOSITION_INFO_EX posix{kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly};
    if (SetFileInformationByHandle(handle, kFileDispositionInfoEx, &posix, sizeof posix)) return 0;
    const DWORD error = GetLastError();
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION)
        return error;
    // Without the extended form a read-only entry refuses deletion until it is made writable.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) ? attributes & ~FILE_ATTRIBUTE_READONLY
                                                                        : FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO classic{TRUE};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &classic, sizeof classic) ? 0 : GetLastError();
}

DWORD removeContents(HANDLE folder, removal& job);

// Removes one listed entry of the folder at `folderPath` that `folder` holds: a link itself,
// never what it points to; a folder with everything in it. 0 when it is gone.
DWORD removeEntry(HANDLE folder, const std::wstring& folderPath, const listedEntry& entry, removal& job) {
    if (!isOpenableName(entry.name)) return ERROR_INVALID_NAME;
    const bool listedLink = entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    const bool listedFolder = !listedLink && (entry.attributes & FILE_ATTRIBUTE_DIRECTORY);
    uniqueFile opened;
    const NTSTATUS status = openInside(
        folder, entry.name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | (listedFolder ? FILE_LIST_DIRECTORY : 0),
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
        listedLink ? 0 : listedFolder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE, opened);
    if (!NT_SUCCESS(status)) return gone(dosError(status));

    // The handle must be the listed entry itself. Where the system follows a link regardless
    // (Wine does), the handle resolves outside this folder; a swapped entry shows its own kind.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(opened.get(), FileAttributeTagInfo, &tag, sizeof tag)) return GetLastError();
    const std::wstring expected = folderPath + L"\\" + entry.name;
    const std::wstring actual = handlePath(opened.get(), job.buffer);
    if (CompareStringOrdinal(expected.data(), static_cast<int>(expected.size()), actual.data(),
                             static_cast<int>(actual.size()), TRUE) != CSTR_EQUAL)
        return kNotTheListedEntry;
    const bool isLink = tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    const bool isFolder = tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    if (isLink != listedLink || (!isLink && isFolder != listedFolder)) return kNotTheListedEntry;

    if (isFolder && !isLink) {
        if (const DWORD inner = removeContents(opened.get(), job); inner != 0) return inner;
    }
    return deleteThrough(opened.get(), tag.FileAttributes);
}

// Removes everything inside the folder `folder` holds; 0 when it is empty now, else the first
// failure met. Entries the budget does not reach stay.
DWORD removeContents(HANDLE folder, removal& job) {
    const std::wstring folderPath = handlePath(folder, job.buffer);
    if (folderPath.empty()) return GetLastError();
    const std::vector<listedEntry> entries = listFolder(folder, job);
    DWORD failure = 0;
    for (const listedEntry& entry : entries) {
        const DWORD result = removeEntry(folder, folderPath, entry, job);
        if (result != 0 && failure == 0) failure = result;
    }
    if (failure == 0 && job.budget.spent()) failure = ERROR_DIR_NOT_EMPTY;
    return failure;
}

bool sameFile(HANDLE handle, const runStagingFolder& folder) {
    const Result<fileIdentity> identity = identityOf(handle);
    return identity && *identity == folder.identity;
}

// One attempt at the run's folder: its content through the hold, then the folder itself.
DWORD removeRunFolderOnce(runStagingFolder& folder) {
    removal job{entryBudget::unlimited(), {}};
    if (folder.hold) {
        if (const DWORD inner = removeContents(folder.hold.get(), job); inner != 0) return inner;
        // The hold shares no deletion (that is what keeps sweeps out) and takes none (a child's
        // working folder is opened without delete sharing), so the folder itself goes through a
        // handle of its own, opened inside the root the run has held all along.
        folder.hold.reset();
    }
    uniqueFile self;
    const NTSTATUS status =
        openInside(folder.root.get(), folder.name, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, FILE_DIRECTORY_FILE, self);
    if (!NT_SUCCESS(status)) return gone(dosError(status));
    FILE_ATTRIBUTE_TAG_INFO tag{};
    // Another folder under the name by now (a sweep took ours): not ours to remove.
    if (!GetFileInformationByHandleEx(self.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !sameFile(self.get(), folder))
        return 0;
    if (const DWORD inner = removeContents(self.get(), job); inner != 0) return inner;
    return deleteThrough(self.get(), tag.FileAttributes);
}

}  // namespace

Result<runStagingFolder> createRunStagingFolder(const std::wstring& root) {
    runStagingFolder made;
    made.root.reset(CreateFileW(root.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!made.root) {
        // As creating a folder in a missing one says it.
        const DWORD error = GetLastError();
        return windowsError(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error);
    }
    std::random_device random;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        made.name = std::wstring(kRunFolderPrefix) +
                    wide(std::to_string((static_cast<unsigned long long>(random()) << 32) | random()));
        // Created and held in one step: no moment in which the name could be swapped or swept.
        // Listing access is what makes the share mode count: a handle without read, write or
        // delete access would keep nobody out.
        const NTSTATUS status = openInside(made.root.get(), made.name,
                                           FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE, FILE_DIRECTORY_FILE, made.hold);
        if (status == kStatusObjectNameCollision) continue;
        if (!NT_SUCCESS(status)) return windowsError(dosError(status));
        // The empty folder is left for a later sweep.
        Result<fileIdentity> identity = identityOf(made.hold.get());
        if (!identity) return identity.error();
        made.identity = *identity;
        made.path = root + L"\\" + made.name;
        return made;
    }
    return windowsError(ERROR_ALREADY_EXISTS);
}

void removeRunStagingFolder(runStagingFolder& folder) {
    if (!folder.root) return;
    const ULONGLONG giveUp = GetTickCount64() + kRemovalPatienceMs;
    for (;;) {
        const DWORD failure = removeRunFolderOnce(folder);
        if (!worthRetrying(failure)) break;
        if (GetTickCount64() >= giveUp) break;
        Sleep(kRemovalRetryMs);
    }
    folder.hold.reset();
    folder.root.reset();
}

void sweepStagingRoot(const std::wstring& root, const sweepObserver& beforeOpen) {
    const uniqueFile rootFolder(CreateFileW(root.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                            nullptr));
    if (!rootFolder) return;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(rootFolder.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return;
    removal job{entryBudget(kSweepEntryBudget), {}};
    const std::wstring rootPath = handlePath(rootFolder.get(), job.buffer);
    if (rootPath.empty()) return;

    for (const listedEntry& entry : listFolder(rootFolder.get(), job)) {
        // Plain folders of our own naming only: a link or another letter case is nothing a run made.
        if (!isRunFolderName(entry.name) || !(entry.attributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        if (beforeOpen) beforeOpen(entry.name);
        // Opening for deletion fails while a live run holds the folder: a run creates and holds
        // its folder in one step, so any folder that opens holds nothing of a live run.
        removeEntry(rootFolder.get(), rootPath, entry, job);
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

std::wstring folderOf(const std::wstring& path) {
    const std::size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos) return {};
    if (separator > 0 && path[separator - 1] == L':') return path.substr(0, separator + 1);
    return path.substr(0, separator);
}

}  // namespace orvo::win
