/*
 * Failure text goes to standard error and to a modal box; fatal writes the stream first because
 * the box blocks until it is closed.
 */
#include "message.h"

#include <windows.h>

#include "procedures.h"
#include "utf.h"

namespace orvo::win {

void message(std::string_view text) {
    const utf converted(text);
    api::MessageBoxW(nullptr, converted.get(), L"Orvo Browser", MB_OK | MB_ICONERROR);
}

void writeStandardErrorText(std::string_view text) {
    HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
    // GetStdHandle gives null when the process has no such stream and INVALID_HANDLE_VALUE when
    // the call fails.
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(stream, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void writeStandardError(std::string_view text) {
    // Joined first, so text and line feed go out in one WriteFile.
    std::string line(text);
    line += '\n';
    writeStandardErrorText(line);
}

int fatal(const Error& error) {
    writeStandardError(error.message);
    message("Orvo could not complete the installation.\n\n" + error.message);
    return 1;
}

}  // namespace orvo::win
