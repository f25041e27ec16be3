// The URL questions of the HTTPS client that need no network: where the release origin points,
// which port a proxy setting names, and where a refused redirect would have led.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace orvo {

struct originParts {
    std::string host;          // as written, an IPv6 literal without its brackets
    std::uint16_t port = 443;
    friend bool operator==(const originParts&, const originParts&) = default;
};

// Accepts "https://" (scheme in any letter case), a host and an optional ":port", nothing else:
// no user information, path, query or fragment, not even a lone "/". The host is a DNS name
// (letters, digits, "-", "_", "."; no empty label), or a bracketed IPv6 literal; the port is
// 1 to 65535 in decimal digits. Anything else is "invalid release origin <origin>".
Result<originParts> parseOrigin(std::string_view origin);

// The two port rules. The release origin is a build setting written by the publisher: its port is
// 1 to 65535 written without a leading zero (so each port has one spelling in the origin that the
// zone identifier and the messages repeat). A proxy variable is the user's environment, read as
// leniently as other programs read it: leading zeros are allowed, 0 is no port. Both take one to
// five decimal digits and nothing else.
std::optional<std::uint16_t> originPort(std::string_view text);
std::optional<std::uint16_t> proxyVariablePort(std::string_view text);

// Resolves `reference` (a Location header's text) against the absolute URL `base` by the
// algorithm of RFC 3986 section 5.2, dot segments removed. Never fails: a reference that is no
// valid URI is still resolved as text, which is all an error message needs.
std::string resolveReference(std::string_view base, std::string_view reference);

}  // namespace orvo
