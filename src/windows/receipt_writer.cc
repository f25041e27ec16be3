#include "receipt_writer.h"

#include <windows.h>

#include <random>

#include "file_stream.h"
#include "local_folders.h"
#include "owned.h"
#include "receipt.h"
#include "utf.h"
#include "win_error.h"

namespace orvo::win {
namespace {

// As many names as a crowded folder could plausibly make us draw before one is free.
constexpr int kTemporaryNameAttempts = 10000;

struct temporaryFile {
    std::wstring path;
    uniqueFile file;
};

// An earlier run may have left a temporary file behind (or another writer holds one): a taken
// name is never opened, a new one is drawn instead.
Result<temporaryFile> createTemporaryFile(const std::wstring& folder) {
    std::random_device random;
    std::uniform_int_distribution<std::uint32_t> draw;
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        temporaryFile candidate;
        candidate.path = folder + L"\\acceptance-" + wide(std::to_string(draw(random))) + L".tmp";
        candidate.file.reset(CreateFileW(candidate.path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
        if (candidate.file) return candidate;
        error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    return windowsError(error);
}

}  // namespace

Status writeSetupAcceptanceReceipt(const std::wstring& receiptFolder, std::string_view termsRevision,
                                   std::string_view termsSha256, std::string_view installedVersion,
                                   const setupOptions& options, const timeStamp& completion) {
    const Result<std::string> content =
        encodeSetupAcceptanceReceipt(termsRevision, termsSha256, installedVersion, options, completion);
    if (!content) return content.error();

    const Status folder = createFolders(receiptFolder);
    if (!folder) return folder;

    Result<temporaryFile> temporary = createTemporaryFile(receiptFolder);
    if (!temporary) return temporary.error();
    const std::wstring temporaryPath = temporary->path;
    // Declared before the file's owner, so the file is closed before the removal runs. After the
    // rename the name is gone and the failed removal does not matter.
    scopeExit removeTemporary([&temporaryPath] { DeleteFileW(temporaryPath.c_str()); });
    uniqueFile file = std::move(temporary->file);

    const std::string& bytes = content.value();
    const Status written =
        fileWriter(file.get())(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    Status flushed;
    if (written && !FlushFileBuffers(file.get())) flushed = lastError();
    const Status closed = closeFile(file);
    if (!written) return written;
    if (!flushed) return flushed;
    if (!closed) return closed;

    const std::wstring receiptPath = receiptFolder + L"\\" + wide(kReceiptFileName);
    if (!MoveFileExW(temporaryPath.c_str(), receiptPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return wrapError(errorKind::receiptNotSaved, lastError());
    return {};
}

}  // namespace orvo::win
