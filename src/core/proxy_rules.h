// Which proxy, if any, carries the HTTPS requests to the release origin. The usual environment
// variables decide; the Windows system proxy settings are never consulted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace orvo {

// The variables as the environment holds them; std::nullopt when unset. An empty value counts as
// unset, so the other spelling is looked at.
struct proxyVariables {
    std::optional<std::string> httpsProxyUpper;  // HTTPS_PROXY, looked at first
    std::optional<std::string> httpsProxyLower;  // https_proxy
    std::optional<std::string> noProxyUpper;     // NO_PROXY, looked at first
    std::optional<std::string> noProxyLower;     // no_proxy
};

struct proxyServer {
    std::string host;  // an IPv6 literal without its brackets
    std::uint16_t port = 80;
    friend bool operator==(const proxyServer&, const proxyServer&) = default;
};

// "http://host:port" or "host:port" (scheme in any case, port 80 when left out, one trailing "/"
// allowed, surrounding blanks ignored); IPv6 hosts in brackets. WinHTTP reaches https origins
// only through a plain HTTP proxy that tunnels with CONNECT, so another scheme, credentials in
// the value, a path or a malformed host or port is an error naming `variable` (the value itself
// is not repeated: it may hold a password).
Result<proxyServer> parseProxyValue(std::string_view variable, std::string_view value);

// Whether the NO_PROXY list exempts host:port from the proxy. Entries are separated by commas,
// blanks around them ignored, letters compared in any case:
//   "*" exempts every host;
//   an IP literal ("127.0.0.1", "::1", "[::1]") exempts exactly that host text;
//   a name ("example.com", ".example.com" or "*.example.com") exempts the name itself and every
//     name below it, never an IP literal;
//   any entry may end in ":port" ("[::1]:443" for IPv6), and then exempts that port only.
// Entries in CIDR notation are not understood and exempt nothing.
bool bypassesProxy(std::string_view noProxy, std::string_view host, std::uint16_t port);

// The proxy for an https request to host:port: HTTPS_PROXY, else https_proxy; none when neither
// is set or NO_PROXY (else no_proxy) exempts the host. A proxy value that cannot be used is an
// error only when the request would have gone through it.
Result<std::optional<proxyServer>> proxyFor(const proxyVariables& variables, std::string_view host,
                                            std::uint16_t port);

// The proxy as WinHTTP takes it: "host:port", "[v6]:port".
std::string proxyServerText(const proxyServer& proxy);

}  // namespace orvo
