#include "staging.h"

#include <windows.h>

#include <optional>

#include "file_stream.h"
#include "free_space.h"
#include "local_folders.h"
#include "payload.h"
#include "utf.h"
#include "win_error.h"

namespace orvo::win {
namespace {

// The cached payload opened for reading, positioned at its start, when it proves to be exactly
// the release's installer; writers are kept out from the check to the end of the copy.
uniqueFile reusableCachedPayload(const std::string& cachedPayload, const signedRelease& release) {
    uniqueFile file = openCachedPayload(cachedPayload);
    if (!file) return {};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) return {};
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(file.get()) != FILE_TYPE_DISK) return {};
    const std::int64_t size = (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size != release.size) return {};
    if (!checkPayload(fileReader(file.get()), release).ok()) return {};
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN)) return {};
    return file;
}

}  // namespace

uniqueFile openCachedPayload(const std::string& cachedPayload) {
    if (!isDriveLetterPath(cachedPayload)) return {};
    const utf name(cachedPayload);
    if (!name.get()) return {};
    const wchar_t root[] = {name.get()[0], L':', L'\\', L'\0'};
    const UINT driveType = GetDriveTypeW(root);
    if (driveType != DRIVE_FIXED && driveType != DRIVE_REMOVABLE) return {};
    return uniqueFile(CreateFileW(name.get(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
}

Result<std::string> fileSHA256(const std::wstring& path) {
    const uniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return lastError();
    return sha256Hex(fileReader(file.get()));
}

Status checkSelf(const signedRelease& release, roleKind role) {
    auto self = executablePath();
    if (!self.ok()) return self.error();
    auto actual = fileSHA256(*self);
    if (!actual.ok()) return actual.error();
    return checkSelfDigest(*actual, release, role);
}

Status stage(const httpClient& client, const std::string& cachedPayload, const std::wstring& stagedPath,
             const signedRelease& release, const progressSink& progress) {
    // Held for the whole function: the body closes after the copy, on every way out.
    std::optional<httpResponse> response;
    uniqueFile cached;
    if (!cachedPayload.empty()) cached = reusableCachedPayload(cachedPayload, release);
    if (!cached) {
        progress.status(downloadStatus(release.version), 0);
        auto received = request(client, installerPath(release.path));
        if (!received.ok()) return received.error();
        response.emplace(std::move(received.value()));
        if (auto declared = checkDeclaredLength(contentLength(*response), release); !declared.ok())
            return declared.error();
    }

    // A full disk is told with the folder and the installer's size, whichever step meets it.
    const std::wstring folder = folderOf(stagedPath);
    const auto failedWith = [&](const Error& error) {
        return diskFullOr(error, folder, static_cast<std::uint64_t>(release.size));
    };
    uniqueFile target(CreateFileW(stagedPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!target) return failedWith(lastError());
    // The copy skips an empty callback itself. The body is written away from the response's own
    // buffer, uncopied.
    const byteWriter sink = fileWriter(target.get());
    const auto copied = cached ? copyInstaller(fileReader(cached.get()), sink, release, progress.onStatus)
                               : copyInstaller(bodyLender(*response), sink, release, progress.onStatus);
    // Flush and close whatever the copy's outcome; the first failure in that order is reported.
    const Status flushed = FlushFileBuffers(target.get()) ? Status{} : Status{failedWith(lastError())};
    const Status closed = closeFile(target);
    if (!copied.ok()) return failedWith(copied.error());
    if (!flushed.ok()) return flushed;
    if (!closed.ok()) return closed;
    return checkCopiedLength(*copied, release);
}

}  // namespace orvo::win
