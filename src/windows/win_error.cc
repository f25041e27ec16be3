/*
 * Turns Win32 codes into Error values: formattedMessage fetches the raw text, systemMessage trims
 * it or falls back to the number, and windowsError wraps the result.
 */
#include "win_error.h"

#include "owned.h"
#include "text.h"

namespace orvo::win {

std::u16string formattedMessage(HMODULE module, DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD source = module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
    // Without FORMAT_MESSAGE_IGNORE_INSERTS, a message containing %1 would call for arguments that
    // are not passed here.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // The buffer comes from LocalAlloc, so it gets its owner before the early return.
    const uniqueLocalMemory owner(buffer);
    if (length == 0 || !buffer) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(buffer), length);
}

std::string systemMessage(DWORD code) {
    std::u16string text = formattedMessage(nullptr, code);
    // The system's own sentence stays as it is, full stop included; only the line break goes.
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ')) text.pop_back();
    if (text.empty()) return "Windows error " + std::to_string(code);
    return text::utf16ToUtf8(text);
}

Error windowsError(DWORD code) { return Error{systemMessage(code), errorKind::system, code, {}}; }

// Call it straight after the failure, before another call can replace the code.
Error lastError() { return windowsError(GetLastError()); }

}  // namespace orvo::win
