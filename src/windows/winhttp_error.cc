#include "winhttp_error.h"

#include <winhttp.h>

#include "binding.h"
#include "text.h"
#include "win_error.h"

namespace orvo::win {
namespace {

std::string fromModule(DWORD code) {
    HMODULE module = systemLibrary(L"winhttp.dll");
    if (!module) return {};
    std::u16string text = formattedMessage(module, code);
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ' || text.back() == u'.'))
        text.pop_back();
    return text::utf16ToUtf8(text);
}

// Wine's winhttp.dll carries no message table; these are the codes a download runs into.
const char* knownText(DWORD code) {
    switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "The operation timed out";
    case ERROR_WINHTTP_INTERNAL_ERROR: return "An internal error occurred in WinHTTP";
    case ERROR_WINHTTP_INVALID_URL: return "The URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "The URL scheme is not supported";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "The server name could not be resolved";
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "The operation was cancelled";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "The connection with the server was reset or ended abnormally";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "The server sent an invalid or unrecognised response";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "The server certificate has expired or is not yet valid";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "The server certificate does not name this host";
    case ERROR_WINHTTP_SECURE_INVALID_CA: return "The server certificate was issued by an untrusted authority";
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED: return "The revocation of the server certificate could not be checked";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "An error occurred in the secure channel support";
    case ERROR_WINHTTP_SECURE_INVALID_CERT: return "The server certificate is invalid";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED: return "The server certificate has been revoked";
    case ERROR_WINHTTP_SECURE_FAILURE: return "A security error occurred while connecting to the server";
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: return "The server certificate is not meant for server authentication";
    case ERROR_WINHTTP_SECURE_FAILURE_PROXY: return "A security error occurred while connecting to the proxy";
    default: return nullptr;
    }
}

}  // namespace

std::string winHttpMessage(DWORD code) {
    if (code < WINHTTP_ERROR_BASE || code > WINHTTP_ERROR_LAST) return systemMessage(code);
    std::string text = fromModule(code);
    if (!text.empty()) return text;
    if (const char* known = knownText(code)) return known;
    return "WinHTTP error " + std::to_string(code);
}

Error winHttpError(DWORD code) { return Error{winHttpMessage(code), errorKind::system, code, {}}; }

}  // namespace orvo::win
