#include "win_error.h"

#include "text.h"

namespace orvo::win {

std::string systemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::u16string text;
    if (length > 0 && buffer) text.assign(reinterpret_cast<const char16_t*>(buffer), length);
    if (buffer) LocalFree(buffer);
    // The system's own sentence stays as it is, full stop included; only the line break goes.
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ')) text.pop_back();
    if (text.empty()) return "Windows error " + std::to_string(code);
    return text::utf16ToUtf8(text);
}

Error windowsError(DWORD code) { return Error{systemMessage(code)}; }

Error lastError() { return windowsError(GetLastError()); }

}  // namespace orvo::win
