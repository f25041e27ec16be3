// The limits that hold a request until it is sent, decided from the moments the HTTPS client has
// seen so far. Resolving the origin's name and connecting share the connect timeout; the TLS
// handshake has a limit of its own from the moment the TCP connection stands; the request's
// overall deadline covers everything. Times are milliseconds of one monotonic clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvo {

struct sendProgress {
    std::uint64_t started = 0;                  // the request began to be sent
    std::optional<std::uint64_t> tcpConnected;  // the TCP connection stood (to the proxy, if any)
    bool handshakeEnded = false;                // the request went out: nothing of these limits is left
    bool viaProxy = false;
    std::uint64_t deadline = 0;                 // the request's overall deadline
};

enum class sendLimitKind { deadline, connect, handshake };

struct sendLimit {
    std::uint64_t at = 0;
    sendLimitKind kind = sendLimitKind::deadline;
    friend bool operator==(const sendLimit&, const sendLimit&) = default;
};

// The limit that applies now: the earliest of the deadline and
//   before the TCP connection: started + the connect timeout ("connect");
//   after it, until the handshake ends: tcpConnected + the handshake timeout ("handshake"), and
//     through a proxy the connect timeout on top, for the proxy's own connection to the origin
//     inside the tunnel.
// On a tie the deadline is named.
sendLimit limitWhileSending(const sendProgress& progress);

// What a request that ran into the limit failed with (after "GET <url>: "):
//   deadline   "the request to the Orvo release server timed out"
//   connect    "connecting to the Orvo release server timed out"
//   handshake  "the TLS handshake with the Orvo release server timed out"
constexpr std::string_view sendLimitMessage(sendLimitKind kind) {
    switch (kind) {
        case sendLimitKind::connect: return "connecting to the Orvo release server timed out";
        case sendLimitKind::handshake: return "the TLS handshake with the Orvo release server timed out";
        case sendLimitKind::deadline: break;
    }
    return "the request to the Orvo release server timed out";
}

}  // namespace orvo
