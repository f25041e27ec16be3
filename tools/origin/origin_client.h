// GET requests to a release origin as the clients make them, through libcurl: TLS 1.2 or newer
// with the certificate and host name checked, HTTP/2 offered, no redirect followed, nothing
// decompressed, the clients' time limits, and the proxy the clients would take from
// HTTPS_PROXY and NO_PROXY (no other variable).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol.h"
#include "response.h"
#include "result.h"

namespace orvo::tool {

struct originResponse {
    responseHead head;                      // what the clients' response rules look at
    std::vector<std::string> cacheControl;  // every Cache-Control header, in order
    std::vector<std::pair<std::string, std::string>> headers;  // every header, name and value, in order
    std::string httpVersion;                // "HTTP/1.1", "HTTP/2"
    bool bodyCutShort = false;              // the body sink asked to stop
};

// Receives the body in pieces; returns false to stop reading it.
using bodySink = std::function<bool(std::span<const std::uint8_t>)>;

// Told the bytes received so far and the total the answer declares (0 while unknown).
using progressSink = std::function<void(std::int64_t received, std::int64_t total)>;

// A progress bar on standard error when it is a terminal; nothing otherwise.
progressSink terminalProgressBar();

class originClient {
public:
    // `caFile`: trust this PEM file's certificates instead of the system's store. `connectTo`
    // ("host:port", from connectAddress): open the connection there instead of where the origin's
    // name leads, while the origin's name stays in SNI, Host and the certificate's check, so
    // that the server behind a CDN is seen as the clients would see it.
    originClient(std::string origin, std::optional<std::string> caFile, std::optional<std::string> connectTo = std::nullopt);

    // GET origin + path with these headers, in this order, and the clients' User-Agent. A
    // transport failure (name, connection, TLS, certificate, time limit) is an error in
    // libcurl's words, prefixed with "GET <url>: "; any HTTP answer is a response.
    // `showProgress` draws a progress bar on standard error.
    Result<originResponse> get(std::string_view path, std::span<const requestHeader> headers, const bodySink& sink,
                               bool showProgress) const;
    Result<originResponse> get(std::string_view path, std::span<const requestHeader> headers, const bodySink& sink,
                               const progressSink& progress) const;

    // Every later request ends by `deadline` at the latest, on top of the clients' own limits, so
    // that a server that sends a byte now and then cannot hold a run for the clients' 20 minutes
    // per request. A request that this ends fails with "GET <url>: " and `note`, which says
    // whose limit it was.
    void limitTo(std::chrono::steady_clock::time_point deadline, std::string note);

    const std::string& origin() const { return origin_; }

private:
    std::string origin_;
    std::optional<std::string> caFile_;
    std::optional<std::string> connectTo_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::string deadlineNote_;
};

// "host:port" or "[v6-address]:port" with a port from 1 to 65535, checked for --connect.
Result<std::string> connectAddress(std::string_view text);

}  // namespace orvo::tool
