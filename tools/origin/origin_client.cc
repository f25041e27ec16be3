/*
 * Makes one HTTPS GET per call through libcurl and returns the head of the answer, while the body
 * goes piece by piece to the caller's sink and is not kept. get works out the time limit and the
 * proxy, sets up a fresh handle and gives the callbacks one shared transfer record, which they
 * fill while curl_easy_perform runs; status, declared length and protocol version are added after
 * it. A deadline set with limitTo binds requests begun later. The constructor stores connectTo
 * unchecked, so its text must have passed connectAddress first.
 */
#include "origin_client.h"

#include <curl/curl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <memory>

#include "proxy_rules.h"
#include "text.h"
#include "url.h"

namespace orvo::tool {
namespace {

// One deleter for both libcurl types: overload resolution picks the call that matches the pointer,
// so a header list cannot end up in curl_easy_cleanup.
struct curlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The state of one get call, reached by the callbacks through their context pointer. sink and
// progress are borrowed from get's arguments and must outlive curl_easy_perform.
struct transfer {
    originResponse response;
    // The first of each, as the Windows client reads them; the declared length is made from both
    // once the head is complete, by the clients' one rule.
    std::optional<std::string> contentLength;
    std::optional<std::string> transferEncoding;
    const bodySink* sink = nullptr;
    const progressSink* progress = nullptr;
};

using text::equalAsciiFold;

// libcurl may end a transfer a little before the time it was given; a time-out this close to the
// run's deadline is the deadline's.
constexpr std::chrono::milliseconds kDeadlineSlack{50};

// One header line at a time; a new status line (after an interim 1xx answer) starts afresh.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
    auto& t = *static_cast<transfer*>(context);
    const std::string_view line(data, size * count);
    // Everything gathered so far is dropped, so headers of an interim answer, or of a proxy's
    // answer to CONNECT, do not mix with the final ones.
    if (line.starts_with("HTTP/")) {
        t.response = originResponse{};
        t.contentLength.reset();
        t.transferEncoding.reset();
        return size * count;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return size * count;
    const std::string_view name = line.substr(0, colon);
    const std::string value(text::trimAscii(line.substr(colon + 1), " \t\r\n"));
    responseHead& head = t.response.head;
    // The first value of each, as the clients take it.
    if (equalAsciiFold(name, "Content-Encoding") && !head.contentEncoding) head.contentEncoding = value;
    if (equalAsciiFold(name, "Content-Range") && !head.contentRange) head.contentRange = value;
    if (equalAsciiFold(name, kSetupGenerationHeader) && !head.setupGeneration) head.setupGeneration = value;
    if (equalAsciiFold(name, "Location") && !head.location) head.location = value;
    // Repeats are collected here instead of dropped, since a second Cache-Control header adds
    // directives to the first.
    if (equalAsciiFold(name, "Cache-Control")) t.response.cacheControl.push_back(value);
    if (equalAsciiFold(name, "Content-Length") && !t.contentLength) t.contentLength = value;
    if (equalAsciiFold(name, "Transfer-Encoding") && !t.transferEncoding) t.transferEncoding = value;
    t.response.headers.emplace_back(name, value);
    return size * count;
}

// Returning fewer bytes than were given makes libcurl stop with CURLE_WRITE_ERROR. bodyCutShort
// tells get that the sink wanted this, so the answer is still returned as a response.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto& t = *static_cast<transfer*>(context);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data), size * count);
    if (!(*t.sink)(bytes)) {
        t.response.bodyCutShort = true;
        return 0;
    }
    return size * count;
}

// libcurl passes the total first, the sink takes the received count first, so the two are swapped
// here. An empty sink is skipped because calling an empty std::function throws. Returning anything
// but 0 would abort the transfer.
int onProgress(void* context, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto& t = *static_cast<transfer*>(context);
    if (t.progress != nullptr && *t.progress) (*t.progress)(now, total);
    return 0;
}

// Keeps an unset variable (nullopt) apart from one set to an empty string, and copies the value
// because getenv's pointer may not survive a later change of the environment.
std::optional<std::string> environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// The proxy exactly as the clients choose it (HTTPS_PROXY, https_proxy, NO_PROXY, no_proxy),
// in libcurl's form; "" is a direct connection, whatever other variables libcurl would read.
Result<std::string> proxyAsClientsChooseIt(const std::string& origin) {
    const auto parts = parseOrigin(origin);
    if (!parts.ok()) return parts.error();
    const proxyVariables variables{environmentVariable("HTTPS_PROXY"), environmentVariable("https_proxy"),
                                   environmentVariable("NO_PROXY"), environmentVariable("no_proxy")};
    const auto proxy = proxyFor(variables, parts->host, parts->port);
    if (!proxy.ok()) return proxy.error();
    // Success without a proxy is different from the error above: the empty string makes libcurl
    // connect directly, where a null pointer would let it consult the environment itself.
    if (!*proxy) return std::string();
    // The scheme is that of the hop to the proxy; the https request itself still runs end to end
    // through a CONNECT tunnel.
    return "http://" + proxyServerText(**proxy);
}

// The static local makes curl_global_init run once, even when several threads arrive together. get
// calls this before it creates a handle.
void initializeLibcurl() {
    static const CURLcode started = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)started;
}

}  // namespace

progressSink terminalProgressBar() {
    if (!::isatty(STDERR_FILENO)) return {};
    // Shared by the copies of the sink that one transfer makes; the bar is wiped once it is full.
    auto shownPercent = std::make_shared<int>(-1);
    // The last percentage lives behind a shared pointer because std::function may be copied; a
    // plain captured int would give each copy its own count.
    return [shownPercent](std::int64_t now, std::int64_t total) {
        // A total of 0 means the length is not known yet, and would be a division by zero below.
        if (total <= 0) return;
        // Rounds down: 1 MiB of 3 MiB gives 33, which fills 33 * 40 / 100 = 13 places and leaves
        // 27 blank.
        const int percent = static_cast<int>(now * 100 / total);
        // libcurl reports far more often than the percentage moves, so the bar is redrawn only on
        // a change.
        if (percent == *shownPercent) return;
        *shownPercent = percent;
        constexpr int kWidth = 40;
        const int filled = percent * kWidth / 100;
        // The precision prints the first `filled` marks of the string, so the string must hold at
        // least kWidth of them; the empty string padded to the remaining width supplies the
        // blanks.
        std::fprintf(stderr, "\r[%.*s%*s] %3d%% of %lld MiB", filled, "########################################",
                     kWidth - filled, "", percent, static_cast<long long>(total >> 20));
        if (percent == 100) std::fprintf(stderr, "\r%*s\r", 80, "");
        std::fflush(stderr);
    };
}

// A second call replaces the first. The steady clock keeps the deadline unaffected by changes to
// the system's time.
void originClient::limitTo(std::chrono::steady_clock::time_point deadline, std::string note) {
    deadline_ = deadline;
    deadlineNote_ = std::move(note);
}

originClient::originClient(std::string origin, std::optional<std::string> caFile, std::optional<std::string> connectTo)
    : origin_(std::move(origin)), caFile_(std::move(caFile)), connectTo_(std::move(connectTo)) {}

Result<std::string> connectAddress(std::string_view text) {
    const auto malformed = [&] { return fail("--connect needs HOST:PORT, got " + text::quoteForMessage(text)); };
    // The last colon separates the port, so "[::1]:8443" splits into "[::1]" and "8443". "[::1]"
    // alone splits into "[:" and "1]" and is refused below.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return malformed();
    const std::string_view host = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    const bool bracketed = host.front() == '[' && host.back() == ']' && host.size() > 2;
    // Without brackets an IPv6 address is ambiguous: "::1:443" could be an address with or without
    // a port. Colons and brackets are therefore refused in a bare host.
    if (!bracketed && host.find_first_of(":[]") != std::string_view::npos) return malformed();
    for (const char c : host) {
        // Refuses control characters, spaces and non-ASCII bytes, and the separators of a URL. The
        // cast matters where char is signed, as bytes from 0x80 up would otherwise be negative.
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '@' || static_cast<unsigned char>(c) >= 0x7f) return malformed();
    }
    unsigned number = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    // from_chars stops at the first non-digit, so "443x" is caught by `end` and "99999" by the
    // range. Refusing a leading zero rules out both "0" and "0443".
    if (port.empty() || port.front() == '0' || ec != std::errc() || end != port.data() + port.size() || number > 65535)
        return malformed();
    return std::string(text);
}

Result<originResponse> originClient::get(std::string_view path, std::span<const requestHeader> headers, const bodySink& sink,
                                         bool showProgress) const {
    // The temporary sink lives until this whole call returns, so the pointer the transfer keeps to
    // it stays valid.
    return get(path, headers, sink, showProgress ? terminalProgressBar() : progressSink());
}

Result<originResponse> originClient::get(std::string_view path, std::span<const requestHeader> headers, const bodySink& sink,
                                         const progressSink& progress) const {
    initializeLibcurl();
    const std::string url = origin_ + std::string(path);
    using std::chrono::milliseconds;
    using clock = std::chrono::steady_clock;
    auto timeLimit = std::chrono::duration_cast<milliseconds>(kOverallRequestTimeout);
    bool deadlineBinds = false;
    if (deadline_) {
        const auto left = std::chrono::duration_cast<milliseconds>(*deadline_ - clock::now());
        // Must fail here when less than a millisecond is left, because libcurl takes a
        // CURLOPT_TIMEOUT_MS of 0 as no limit at all.
        if (left.count() <= 0) return fail("GET " + url + ": " + deadlineNote_ + " before this request began");
        // The shorter limit wins: with 90 seconds left the request gets 90000 ms. deadlineBinds
        // remembers that choice, so that a time-out can be blamed on the right limit.
        if (left < timeLimit) {
            timeLimit = left;
            deadlineBinds = true;
        }
    }
    const std::unique_ptr<CURL, curlDeleter> curl(curl_easy_init());
    if (!curl) return fail("GET " + url + ": libcurl cannot start");

    std::unique_ptr<curl_slist, curlDeleter> list;
    // curl_slist_append returns the head of the extended list, so ownership is released to it and
    // taken back. It copies the line, which may therefore be a temporary.
    const auto add = [&list](const std::string& line) { list.reset(curl_slist_append(list.release(), line.c_str())); };
    for (const requestHeader& header : headers) add(std::string(header.name) + ": " + std::string(header.value));
    // libcurl would add "Accept: */*"; the clients send no Accept header.
    add("Accept:");
    const std::string agent = "Orvo-Installer/" + std::string(kSecurityBaseline);

    std::unique_ptr<curl_slist, curlDeleter> connectTo;
    // Any host and port of the URL goes to the one address; names and checks stay the URL's.
    if (connectTo_) connectTo.reset(curl_slist_append(nullptr, ("::" + *connectTo_).c_str()));

    const auto proxy = proxyAsClientsChooseIt(origin_);
    if (!proxy.ok()) return fail("GET " + url + ": " + proxy.error().message);

    transfer t;
    t.sink = &sink;
    t.progress = &progress;
    // Starts out empty, so that after a failure an empty buffer means libcurl gave no detail and
    // its general text for the code is used.
    char problem[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // A redirect comes back as an ordinary response with its 3xx status and Location, for the
    // caller to judge.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(h, CURLOPT_PROXY, proxy->c_str());
    if (connectTo) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connectTo.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    // Offers HTTP/2 during the TLS handshake and falls back to HTTP/1.1. The cast is needed
    // because curl_easy_setopt is variadic and reads a long.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // This value is the lowest version accepted, so TLS 1.3 remains possible.
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (caFile_) {
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile_->c_str());
        // Only that file: no folder of the system's certificates beside it.
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    // This option and CURLOPT_LOW_SPEED_TIME take seconds, CURLOPT_TIMEOUT_MS takes milliseconds.
    // Bare counts are passed, so changing the unit of a constant would silently change the limit.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(kConnectTimeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeLimit.count()));
    // The clients give up when nothing arrives for this long; libcurl's nearest rule is a
    // transfer slower than one byte a second over the same time.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kResponseHeaderTimeout.count()));
    // Keeps libcurl from using signals for its time-outs, which would affect the whole process.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, problem);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // Progress reporting is off by default; without this onProgress would not be called.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

    const CURLcode code = curl_easy_perform(h);
    // libcurl says the same for its slow-transfer rule; the clock tells which limit it was.
    if (code == CURLE_OPERATION_TIMEDOUT && deadlineBinds && clock::now() + kDeadlineSlack >= *deadline_)
        return fail("GET " + url + ": " + deadlineNote_);
    // An HTTP error status is no failure here: libcurl reports CURLE_OK for a 404. A write error
    // passes only if the sink asked for the stop.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && t.response.bodyCutShort))
        return fail("GET " + url + ": " + (problem[0] ? text::escapeForMessage(problem) : std::string(curl_easy_strerror(code))));

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // Set only now, since onHeader replaces the whole response at each status line and would wipe
    // it.
    t.response.head.status = static_cast<int>(status);
    t.response.head.contentLength = declaredContentLength(t.contentLength, t.transferEncoding);
    long version = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &version);
    t.response.httpVersion = version == CURL_HTTP_VERSION_2_0   ? "HTTP/2"
                             : version == CURL_HTTP_VERSION_1_1 ? "HTTP/1.1"
                             : version == CURL_HTTP_VERSION_3   ? "HTTP/3"
                                                                : "HTTP/1.0";
    // A member of a local is not moved implicitly on return, so without std::move the headers
    // would be copied.
    return std::move(t.response);
}

}  // namespace orvo::tool
