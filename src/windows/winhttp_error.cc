/*
 * Picks the text for a code by range: WinHTTP's own codes go to winhttp.dll's messages and then to
 * connectionFailureText, and the rest go to systemMessage.
 */
#include "winhttp_error.h"

#include <winhttp.h>

#include "binding.h"
#include "connection_errors.h"
#include "text.h"
#include "win_error.h"

namespace orvo::win {
namespace {

std::string fromModule(DWORD code) {
    HMODULE module = systemLibrary(L"winhttp.dll");
    // Empty here, as for a missing message, makes winHttpMessage fall back to
    // connectionFailureText.
    if (!module) return {};
    std::u16string text = formattedMessage(module, code);
    // Unlike systemMessage, this drops the full stop too: "Timed out.\r\n" becomes "Timed out".
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ' || text.back() == u'.'))
        text.pop_back();
    return text::utf16ToUtf8(text);
}

}  // namespace

std::string winHttpMessage(DWORD code) {
    if (code < WINHTTP_ERROR_BASE || code > WINHTTP_ERROR_LAST) return systemMessage(code);
    std::string text = fromModule(code);
    if (!text.empty()) return text;
    // Wine's winhttp.dll carries no message table: the sentence of the client's own table.
    return connectionFailureText(code);
}

Error winHttpError(DWORD code) { return Error{winHttpMessage(code), errorKind::system, code, {}}; }

}  // namespace orvo::win
