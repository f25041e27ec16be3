// The HTTPS client of the release origin, on WinHTTP. One client serves one pipeline run: the
// manifest first, then the installer, one request at a time on the calling thread.
//
// Every WinHTTP procedure is bound from System32 (procedures.h). The session is asynchronous only
// so that the client can wait for each step with its own clock: the overall deadline of a
// request is enforced here, not left to WinHTTP's per-socket timeouts, which a server that sends
// a byte now and then never trips. The response header timeout is WinHTTP's, and also kept here
// from the moment WinHTTP reports the request sent.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "installer_role.h"
#include "owned.h"
#include "protocol.h"
#include "response.h"
#include "result.h"
#include "stream.h"

namespace orvo::win {

struct internetTraits {
    using type = HINTERNET;
    static HINTERNET invalid() { return nullptr; }
    static void close(HINTERNET h);  // through the bound WinHttpCloseHandle
};
using uniqueInternet = owned<internetTraits>;

struct httpClientSettings {
    // "https://host" or "https://host:port", no path: the build's release origin, or a test's
    // own server.
    std::string origin;
    // The shipped program never changes these two; tests shorten them so that a stalled server
    // costs seconds.
    std::chrono::milliseconds deadline = kOverallRequestTimeout;
    std::chrono::milliseconds headerTimeout = kResponseHeaderTimeout;
};

struct httpResponse;

// The session and connection for one origin, with TLS 1.2 and 1.3 only, no transparent
// decompression, no cookies, redirects never followed, HTTP/2 offered where WinHTTP has it, and
// the proxy decided from HTTPS_PROXY/https_proxy and NO_PROXY/no_proxy when the client is opened
// (the Windows system proxy is never consulted). The client must outlive every response it gave.
// Movable, not copyable.
class httpClient {
public:
    // Fails here, once, and never on a request: an origin that does not parse, a proxy value
    // WinHTTP cannot use (proxyFor's error), or WinHTTP missing or refusing a setting ("the HTTPS
    // client cannot start: <cause>").
    static Result<httpClient> open(roleKind role, httpClientSettings settings);

    // The role the requests are made in: only the setup role sends the setup generation and
    // reads publication states.
    roleKind role() const { return role_; }
    const httpClientSettings& settings() const { return settings_; }

private:
    httpClient(roleKind role, httpClientSettings settings) : role_(role), settings_(std::move(settings)) {}
    friend Result<httpResponse> request(const httpClient& client, std::string_view path);

    roleKind role_;
    httpClientSettings settings_;
    std::string host_;  // as WinHTTP connects to it (IPv6 without brackets)
    INTERNET_PORT port_ = 0;
    bool viaProxy_ = false;  // HTTPS_PROXY names a proxy for this origin
    uniqueInternet session_;
    uniqueInternet connection_;
};

// The request handle and what WinHTTP reports about it (http_client.cc).
struct requestState;

// One received response whose status and headers passed the checks of `request`. Owns the
// request handle; destroying the response (or closeBody) closes the body. The state is shared
// with WinHTTP, which lets go of its share when it reports the handle closing, so a response
// never waits for WinHTTP to give up a pending read. Movable, not copyable.
struct httpResponse {
    httpResponse() = default;
    ~httpResponse();
    httpResponse(httpResponse&&) noexcept = default;
    httpResponse& operator=(httpResponse&&) noexcept;

    std::string url;        // the request URL, for messages
    responseHead head;      // status, first Content-Encoding/Content-Range, declared length
    std::shared_ptr<requestState> state;
};

// GET origin + path with the protocol headers in their order (the setup generation only when the
// client's role is setup), then what clientVerdict says of the response for the client's role;
// the body's start is read for it only when that verdict asks for a publication state.
// `path` must begin with "/" and hold no control character or blank ("invalid request path").
// Transport failures read "GET <url>: <cause>" with WinHTTP's text for the cause. Resolving the
// name and connecting get 30 seconds together ("GET <url>: connecting to the Orvo release server
// timed out"), the TLS handshake 10 seconds from the TCP connection ("GET <url>: the TLS handshake
// with the Orvo release server timed out"; through a proxy 30 seconds more, for the tunnel); a
// timeout before the response headers reads "GET <url>: the Orvo release server did not respond
// in time", the deadline "GET <url>: the request to the Orvo release server timed out". On
// failure nothing stays open.
Result<httpResponse> request(const httpClient& client, std::string_view path);

// Reads the next bytes of the body into `buffer`: their count, 0 at the end of the body (for a
// non-empty buffer). The request's deadline covers every read; when it passes, or the connection
// fails, the read fails with "GET <url>: <cause>" and the body is closed.
Result<std::size_t> readBody(httpResponse& response, std::span<std::uint8_t> buffer);

// The same, lending at most `most` bytes from the response's own buffer: they stay valid until
// the next read. An empty span is the end of the body.
Result<std::span<const std::uint8_t>> lendBody(httpResponse& response, std::size_t most);

// A lender over the body for the stream code. It refers to `response`, which must outlive it.
byteLender bodyLender(httpResponse& response);

// The declared Content-Length; -1 when the response declared none (or one that does not parse).
inline std::int64_t contentLength(const httpResponse& response) { return response.head.contentLength; }

// Closes the body now; reading afterwards fails. Destroying the response does the same.
void closeBody(httpResponse& response);

}  // namespace orvo::win
