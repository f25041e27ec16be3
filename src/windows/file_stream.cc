/*
 * Adapts a raw file handle to the core's reader and writer callbacks, and closes an owned handle
 * with its result reported.
 */
#include "file_stream.h"

#include <algorithm>

#include "win_error.h"

namespace orvo::win {
namespace {

// ReadFile and WriteFile count in DWORD; larger spans go in pieces of this size.
constexpr std::size_t kMaxPiece = 1u << 30;

}  // namespace

byteReader fileReader(HANDLE file) {
    return [file](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
        const DWORD wanted = static_cast<DWORD>(std::min(buffer.size(), kMaxPiece));
        DWORD read = 0;
        if (!ReadFile(file, buffer.data(), wanted, &read, nullptr)) return lastError();
        // May be less than the buffer holds; 0 for a non-empty buffer means the end of the file.
        return static_cast<std::size_t>(read);
    };
}

byteWriter fileWriter(HANDLE file) {
    return [file](std::span<const std::uint8_t> bytes) -> Status {
        while (!bytes.empty()) {
            const DWORD piece = static_cast<DWORD>(std::min(bytes.size(), kMaxPiece));
            DWORD written = 0;
            if (!WriteFile(file, bytes.data(), piece, &written, nullptr)) return lastError();
            // Without this check a write that makes no progress would repeat forever.
            if (written == 0) return windowsError(ERROR_WRITE_FAULT);
            // A short write only shortens the span, and the loop sends the rest.
            bytes = bytes.subspan(written);
        }
        return {};
    };
}

Status closeFile(uniqueFile& file) {
    if (!file) return {};
    // release() empties the owner first, so its destructor cannot close the handle again.
    if (!CloseHandle(file.release())) return lastError();
    return {};
}

}  // namespace orvo::win
