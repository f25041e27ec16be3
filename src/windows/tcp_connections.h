// The TCP connections that this process has established, as the system's connection table shows
// them. The HTTPS client reads it while WinHTTP connects: Wine's WinHTTP reports the connection
// only once its TLS handshake is over, so the table is where the handshake's clock can start.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace orvo::win {

struct tcpConnection {
    int family = 0;  // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> localAddress{};
    std::uint16_t localPort = 0;  // in network byte order, as the table gives it
    std::array<std::uint8_t, 16> remoteAddress{};
    std::uint16_t remotePort = 0;
    friend bool operator==(const tcpConnection&, const tcpConnection&) = default;
};

// IPv4 and IPv6 together; empty when the table cannot be read.
std::vector<tcpConnection> establishedConnections();

// Whether `now` holds a connection that `before` did not.
bool anyNewConnection(const std::vector<tcpConnection>& before, const std::vector<tcpConnection>& now);

}  // namespace orvo::win
