#include "http_client.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>

#include "connection_errors.h"
#include "procedures.h"
#include "proxy_rules.h"
#include "send_limits.h"
#include "server_text.h"
#include "tcp_connections.h"
#include "url.h"
#include "utf.h"
#include "win_error.h"
#include "winhttp_error.h"

namespace orvo::win {

void internetTraits::close(HINTERNET h) { api::WinHttpCloseHandle(h); }

// Shared by the response and, from the moment the request handle carries a share as its context,
// by WinHTTP too, whose worker threads report through the status callback until the handle is
// closing; whoever lets go last frees it. A timed-out step therefore never waits for WinHTTP to
// give up a pending receive, which Wine does only when the socket delivers or times out.
//
// The worker writes `error` and `bytes` before it sets `completed`; the owning thread reads them
// after its wait on `completed` returns, and starts one step at a time.
struct requestState {
    uniqueInternet handle;
    uniqueHandle completed{CreateEventW(nullptr, TRUE, FALSE, nullptr)};

    DWORD error = 0;
    DWORD bytes = 0;
    DWORD secureFlags = 0;

    ULONGLONG deadline = 0;  // GetTickCount64 milliseconds
    DWORD headerTimeout = 0;
    bool awaitingHeaders = true;
    ULONGLONG headersUntil = 0;  // set once the request is sent

    // How far sending has come, as WinHTTP's worker reports it (GetTickCount64 milliseconds, 0
    // until reported). The connections that stood before WinHTTP began to connect are written
    // before `connectingAt`, so whoever sees that moment sees them too.
    std::vector<tcpConnection> connectionsBefore;
    std::atomic<ULONGLONG> connectingAt{0};
    std::atomic<ULONGLONG> connectedAt{0};
    std::atomic<ULONGLONG> sendingAt{0};

    bool ended = false;
    std::optional<Error> failure;  // the body cannot be read any more, and why
    // Asynchronous reads land here, never in a caller's buffer that a timeout may already have
    // handed back; the download's copy writes them away from here. Every read is a round trip
    // through WinHTTP's worker and the completion event, so fewer, larger reads are what makes a
    // large download fast; the copy keeps no buffer of its own, which pays for this one's size.
    std::array<std::uint8_t, 512 * 1024> buffer{};
};

namespace {

constexpr std::string_view kDeadlineMessage = sendLimitMessage(sendLimitKind::deadline);
constexpr std::string_view kNoAnswerMessage = "the Orvo release server did not respond in time";
constexpr DWORD kSocketTimedOut = 10060;  // WSAETIMEDOUT
// WINHTTP_OPTION_TCP_KEEPALIVE (Windows 10 2004 and later), which MinGW's headers lack; it takes
// the layout of struct tcp_keepalive.
constexpr DWORD kTcpKeepAliveOption = 152;
struct tcpKeepAlive {
    ULONG on;
    ULONG idleMilliseconds;
    ULONG intervalMilliseconds;
};
// How often the wait while sending looks again: at the connection table while the handshake's
// clock may have to start, and at the limits, which come closer once the connection stands.
constexpr DWORD kConnectionPollMs = 100;

static_assert(certificateFlag::revocationFailed == WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED &&
              certificateFlag::invalid == WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT &&
              certificateFlag::revoked == WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED &&
              certificateFlag::untrustedAuthority == WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA &&
              certificateFlag::wrongName == WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID &&
              certificateFlag::outsideValidity == WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID &&
              certificateFlag::wrongUsage == WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE);

// WinHTTP's share of a request's state: the context value of its handle, from the request's
// start until WinHTTP reports the handle closing.
using winHttpShare = std::shared_ptr<requestState>;

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    // The connection and session handles carry no context; nothing waits on them.
    if (!context) return;
    auto* share = reinterpret_cast<winHttpShare*>(context);
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        // The last report for the handle.
        delete share;
        return;
    }
    requestState* state = share->get();
    const auto complete = [state](DWORD error, DWORD bytes) {
        state->error = error;
        state->bytes = bytes;
        SetEvent(state->completed.get());
    };
    const auto mark = [](std::atomic<ULONGLONG>& moment) {
        ULONGLONG unset = 0;
        moment.compare_exchange_strong(unset, GetTickCount64(), std::memory_order_release);
    };
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER:
        // Before the connection exists; it costs a look at the table per new connection only.
        if (state->connectingAt.load(std::memory_order_relaxed) == 0)
            state->connectionsBefore = establishedConnections();
        mark(state->connectingAt);
        break;
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
        mark(state->connectedAt);
        break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
        mark(state->sendingAt);
        break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        complete(0, 0);
        break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        complete(0, info && length >= sizeof(DWORD) ? *static_cast<DWORD*>(info) : 0);
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        complete(0, length);
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
        const auto* result = static_cast<WINHTTP_ASYNC_RESULT*>(info);
        complete(result && result->dwError ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR, 0);
        break;
    }
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        if (info && length >= sizeof(DWORD)) state->secureFlags = *static_cast<DWORD*>(info);
        break;
    default:
        break;
    }
}

ULONGLONG now() { return GetTickCount64(); }

DWORD millisecondsUntil(ULONGLONG until) {
    const ULONGLONG current = now();
    if (until <= current) return 0;
    return static_cast<DWORD>(std::min<ULONGLONG>(until - current, INFINITE - 1));
}

// A pending step is cancelled by the close; its late report lands in the state, which WinHTTP
// still holds.
void closeRequest(requestState& state) {
    if (state.handle) api::WinHttpCloseHandle(state.handle.release());
}

Error failure(std::string_view url, std::string_view cause, DWORD code = 0) {
    return errorOf(errorKind::requestFailed, {url, cause}, code);
}

Error transportFailure(std::string_view url, const requestState& state, DWORD code) {
    // WinHTTP's own limits on resolving, connecting, sending and the response headers. Wine
    // passes the socket's code on instead of WinHTTP's.
    if (code == ERROR_WINHTTP_TIMEOUT || code == kSocketTimedOut)
        return failure(url, now() >= state.deadline ? kDeadlineMessage : kNoAnswerMessage);
    return failure(url, connectionFailureText(code, state.secureFlags), code);
}

// The limit that holds a step in progress (the deadline or an earlier one), and what the request
// fails with when it passes. `poll` is how often the wait wakes to look again; it is also what
// lets a limit that comes closer be seen in time.
struct stepLimit {
    ULONGLONG until = 0;
    std::string_view message;
    DWORD poll = INFINITE;
};

// Starts one asynchronous step and waits for its report, with `limit()` asked again at every
// wake-up. A step that fails or runs out of time closes the request: nothing more can be done
// with it.
template <class Start, class Limit>
Status step(requestState& state, std::string_view url, Start start, Limit limit) {
    ResetEvent(state.completed.get());
    state.error = 0;
    state.bytes = 0;
    if (!start()) {
        const Error error = transportFailure(url, state, GetLastError());
        closeRequest(state);
        return error;
    }
    for (;;) {
        const stepLimit before = limit();
        const DWORD waited =
            WaitForSingleObject(state.completed.get(), std::min(millisecondsUntil(before.until), before.poll));
        if (waited == WAIT_OBJECT_0) break;
        if (const stepLimit after = limit(); waited == WAIT_FAILED || now() >= after.until) {
            closeRequest(state);
            return failure(url, after.message);
        }
    }
    if (state.error != 0) {
        const Error error = transportFailure(url, state, state.error);
        closeRequest(state);
        return error;
    }
    return {};
}

// Only the deadline, and until the response headers have arrived the response header timeout,
// which runs from the end of sending.
template <class Start>
Status step(requestState& state, std::string_view url, Start start) {
    return step(state, url, start, [&state] {
        if (state.awaitingHeaders && state.headersUntil != 0 && state.headersUntil < state.deadline)
            return stepLimit{state.headersUntil, kNoAnswerMessage};
        return stepLimit{state.deadline, kDeadlineMessage};
    });
}

// When the TLS handshake began, for its time limit. WinHTTP reports that it has connected right
// after the TCP connection on Windows, but under Wine only after the handshake, where the
// handshake's clock would start too late to bound anything. This exists for that platform: while
// WinHTTP is connecting and has not said it connected, a TCP connection of this process that was
// not there before WinHTTP began counts as the moment the handshake began. Where WinHTTP reports
// in time the connection table is never looked at.
class handshakeStartDetector {
public:
    explicit handshakeStartDetector(const requestState& state) : state_(state) {}

    // The moment the TCP connection stood (GetTickCount64 milliseconds), 0 while unknown;
    // `handshakeEnded` stops the looking.
    ULONGLONG tcpConnected(bool handshakeEnded) {
        if (found_ != 0) return found_;
        if (const ULONGLONG reported = state_.connectedAt.load(std::memory_order_acquire); reported != 0)
            return found_ = reported;
        const bool connecting = state_.connectingAt.load(std::memory_order_acquire) != 0;
        if (connecting && !handshakeEnded && anyNewConnection(state_.connectionsBefore, establishedConnections()))
            found_ = now();
        return found_;
    }

private:
    const requestState& state_;
    ULONGLONG found_ = 0;
};

// Sending, with the limits of resolving and connecting and of the TLS handshake. WinHTTP reports
// when it starts to connect and when the request goes out; when the handshake began, the
// detector above tells.
template <class Start>
Status sendStep(requestState& state, std::string_view url, bool viaProxy, Start start) {
    sendProgress progress{.started = now(), .viaProxy = viaProxy, .deadline = state.deadline};
    handshakeStartDetector handshake(state);
    return step(state, url, start, [&] {
        progress.handshakeEnded = state.sendingAt.load(std::memory_order_acquire) != 0;
        if (const ULONGLONG connected = handshake.tcpConnected(progress.handshakeEnded); connected != 0)
            progress.tcpConnected = connected;
        const sendLimit limit = limitWhileSending(progress);
        return stepLimit{limit.at, sendLimitMessage(limit.kind), kConnectionPollMs};
    });
}

std::optional<std::string> header(HINTERNET request, const wchar_t* name) {
    DWORD size = 0;
    DWORD index = 0;
    if (api::WinHttpQueryHeaders(request, WINHTTP_QUERY_CUSTOM, name, WINHTTP_NO_OUTPUT_BUFFER, &size, &index) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return std::nullopt;
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    index = 0;
    if (!api::WinHttpQueryHeaders(request, WINHTTP_QUERY_CUSTOM, name, value.data(), &size, &index))
        return std::nullopt;
    value.resize(size / sizeof(wchar_t));
    return narrow(value);
}

bool validPath(std::string_view path) {
    if (!path.starts_with('/')) return false;
    return std::none_of(path.begin(), path.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

std::optional<std::string> environmentVariable(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
    if (length == 0 || length >= size) return std::nullopt;
    value.resize(length);
    return narrow(value);
}

// WinHTTP could not be opened or set up: every such failure under the one context.
Error cannotStart(const Error& cause) { return wrapError(errorKind::clientCannotStart, cause); }

Status setDword(HINTERNET handle, DWORD option, DWORD value) {
    if (!api::WinHttpSetOption(handle, option, &value, sizeof(value))) return winHttpError(GetLastError());
    return {};
}

DWORD clampMilliseconds(std::chrono::milliseconds value) {
    return static_cast<DWORD>(std::clamp<long long>(value.count(), 1, INFINITE - 1));
}

responseHead readHead(HINTERNET request, DWORD status) {
    responseHead head;
    head.status = static_cast<int>(status);
    head.contentEncoding = header(request, L"Content-Encoding");
    head.contentRange = header(request, L"Content-Range");
    head.contentLength = declaredContentLength(header(request, L"Content-Length"), header(request, L"Transfer-Encoding"));
    head.setupGeneration = header(request, wide(kSetupGenerationHeader).c_str());
    head.location = header(request, L"Location");
    return head;
}

// At most kPublicationBodyLimit + 1 bytes, so that a longer body is known to be longer. A read
// that fails ends the prefix: a publication state that cannot be read is no publication state.
bodyStart publicationPrefix(httpResponse& response) {
    bodyStart start;
    std::uint8_t chunk[1024];
    while (start.bytes.size() <= kPublicationBodyLimit) {
        const std::size_t want = std::min(sizeof(chunk), kPublicationBodyLimit + 1 - start.bytes.size());
        const auto n = readBody(response, std::span<std::uint8_t>(chunk, want));
        if (!n.ok() || *n == 0) break;
        start.bytes.append(reinterpret_cast<const char*>(chunk), *n);
    }
    start.cutShort = start.bytes.size() > kPublicationBodyLimit;
    return start;
}

}  // namespace

Result<httpClient> httpClient::open(roleKind role, httpClientSettings settings) {
    httpClient client(role, std::move(settings));
    const auto origin = parseOrigin(client.settings_.origin);
    if (!origin.ok()) return origin.error();
    client.host_ = origin->host;
    client.port_ = origin->port;

    const proxyVariables variables{environmentVariable(L"HTTPS_PROXY"), environmentVariable(L"https_proxy"),
                                   environmentVariable(L"NO_PROXY"), environmentVariable(L"no_proxy")};
    const auto proxy = proxyFor(variables, client.host_, client.port_);
    if (!proxy.ok()) return proxy.error();

    const std::wstring agent = L"Orvo-Installer/" + wide(kSecurityBaseline);
    // Asynchronous, so that every wait below has a clock of its own (see http_client.h).
    client.viaProxy_ = proxy->has_value();
    if (client.viaProxy_) {
        const std::wstring proxyName = wide(proxyServerText(**proxy));
        client.session_.reset(api::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxyName.c_str(),
                                              WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    } else {
        client.session_.reset(api::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                              WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    }
    if (!client.session_) return cannotStart(winHttpError(GetLastError()));
    HINTERNET session = client.session_.get();

    // TLS 1.3 is refused by WinHTTP builds that predate it; TLS 1.2 alone is still within the rule.
    if (!setDword(session, WINHTTP_OPTION_SECURE_PROTOCOLS,
                  WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3)
             .ok()) {
        if (const Status tls12 = setDword(session, WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2);
            !tls12.ok())
            return cannotStart(tls12.error());
    }
    if (const Status never = setDword(session, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
        !never.ok())
        return cannotStart(never.error());
    // Offered where WinHTTP speaks HTTP/2; HTTP/1.1 serves as well.
    (void)setDword(session, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, WINHTTP_PROTOCOL_FLAG_HTTP2);
    // Keep-alive probes, so that a connection that silently died during a long download is noticed
    // by the socket too. Where WinHTTP has no such option (Wine, older Windows) the connection
    // goes without them.
    {
        constexpr ULONG interval = std::chrono::milliseconds(kTcpKeepAliveInterval).count();
        tcpKeepAlive keepAlive{1, interval, interval};
        (void)api::WinHttpSetOption(session, kTcpKeepAliveOption, &keepAlive, sizeof(keepAlive));
    }

    // WinHTTP's own limits act per socket operation: resolving, connecting, sending, and the
    // response headers (which Wine reads before it reports the request sent, where the wait for
    // the headers below cannot see them). The overall deadline is kept by the waits in this file;
    // WinHTTP's receive limit on body reads only backs it up, later, so it never cuts a read short.
    const int perOperation = static_cast<int>(clampMilliseconds(kConnectTimeout));
    const int receive = static_cast<int>(clampMilliseconds(client.settings_.deadline + kConnectTimeout));
    if (!api::WinHttpSetTimeouts(session, perOperation, perOperation, perOperation, receive))
        return cannotStart(winHttpError(GetLastError()));
    (void)setDword(session, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, clampMilliseconds(client.settings_.headerTimeout));

    if (api::WinHttpSetStatusCallback(session, onStatus,
                                      WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                                          WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER |
                                          WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
                                      0) == WINHTTP_INVALID_STATUS_CALLBACK)
        return cannotStart(winHttpError(GetLastError()));

    const std::wstring host = wide(client.host_);
    client.connection_.reset(api::WinHttpConnect(session, host.c_str(), client.port_, 0));
    if (!client.connection_) return cannotStart(winHttpError(GetLastError()));
    return client;
}

httpResponse::~httpResponse() {
    // WinHTTP lets go of its share once it has reported the handle closing.
    if (state) closeRequest(*state);
}

httpResponse& httpResponse::operator=(httpResponse&& other) noexcept {
    if (this != &other) {
        if (state) closeRequest(*state);
        url = std::move(other.url);
        head = std::move(other.head);
        state = std::move(other.state);
    }
    return *this;
}

void closeBody(httpResponse& response) {
    if (!response.state) return;
    closeRequest(*response.state);
    if (!response.state->failure) response.state->failure = failure(response.url, errorOf(errorKind::bodyClosed).message);
}

Result<httpResponse> request(const httpClient& client, std::string_view path) {
    if (!validPath(path)) return errorOf(errorKind::invalidRequestPath);

    httpResponse response;
    response.url = client.settings_.origin + std::string(path);
    response.state = std::make_shared<requestState>();
    requestState& state = *response.state;
    state.deadline = now() + static_cast<ULONGLONG>(clampMilliseconds(client.settings_.deadline));
    state.headerTimeout = clampMilliseconds(client.settings_.headerTimeout);
    if (!state.completed) return failure(response.url, lastError().message);

    const std::wstring object = wide(path);
    state.handle.reset(api::WinHttpOpenRequest(client.connection_.get(), L"GET", object.c_str(), nullptr,
                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!state.handle) return transportFailure(response.url, state, GetLastError());
    HINTERNET handle = state.handle.get();
    // WinHTTP's share, given up when it reports the handle closing.
    auto* share = new winHttpShare(response.state);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(share);
    if (!api::WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) {
        delete share;
        return transportFailure(response.url, state, GetLastError());
    }
    // The protocol's headers are all a request carries of the program's own; a cookie the
    // server set on the manifest must not come back with the installer.
    (void)setDword(handle, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_COOKIES);

    for (const requestHeader& h : requestHeadersFor(client.role_)) {
        const std::wstring line = wide(std::string(h.name) + ": " + std::string(h.value));
        if (!api::WinHttpAddRequestHeaders(handle, line.c_str(), static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD))
            return transportFailure(response.url, state, GetLastError());
    }

    if (Status sent = sendStep(state, response.url, client.viaProxy_, [&] {
            return api::WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                                           context);
        });
        !sent.ok())
        return sent.error();
    state.headersUntil = now() + state.headerTimeout;
    if (Status received = step(state, response.url, [&] { return api::WinHttpReceiveResponse(handle, nullptr); });
        !received.ok())
        return received.error();
    state.awaitingHeaders = false;

    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!api::WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                  WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return transportFailure(response.url, state, GetLastError());
    response.head = readHead(handle, status);

    if (Status verdict = clientVerdict(response.head, client.role_, client.settings_.origin, path,
                                       [&response] { return publicationPrefix(response); });
        !verdict.ok())
        return verdict.error();
    return response;
}

Result<std::span<const std::uint8_t>> lendBody(httpResponse& response, std::size_t most) {
    using lent = std::span<const std::uint8_t>;
    if (!response.state) return failure(response.url, errorOf(errorKind::bodyClosed).message);
    requestState& state = *response.state;
    if (state.failure) return *state.failure;
    if (most == 0 || state.ended) return lent{};
    HINTERNET handle = state.handle.get();

    // Read directly, without asking first how much is available: WinHTTP then fills as much of
    // the buffer as has arrived, instead of one TLS record per read.
    const DWORD want = static_cast<DWORD>(std::min(most, state.buffer.size()));
    Status read = step(state, response.url,
                       [&] { return api::WinHttpReadData(handle, state.buffer.data(), want, nullptr); });
    if (!read.ok()) {
        state.failure = read.error();
        return read.error();
    }
    const DWORD got = std::min(state.bytes, want);
    if (got == 0) state.ended = true;
    return lent(state.buffer.data(), got);
}

Result<std::size_t> readBody(httpResponse& response, std::span<std::uint8_t> buffer) {
    auto lent = lendBody(response, buffer.size());
    if (!lent.ok()) return lent.error();
    std::memcpy(buffer.data(), lent->data(), lent->size());
    return lent->size();
}

byteLender bodyLender(httpResponse& response) {
    return [&response](std::size_t most) { return lendBody(response, most); };
}

}  // namespace orvo::win
