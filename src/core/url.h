// The two URL questions of the HTTPS client that need no network: where the release origin
// points, and where a refused redirect would have led.
#pragma once

#include <cstdint>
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

// Resolves `reference` (a Location header's text) against the absolute URL `base` by the
// algorithm of RFC 3986 section 5.2, dot segments removed. Never fails: a reference that is no
// valid URI is still resolved as text, which is all an error message needs.
std::string resolveReference(std::string_view base, std::string_view reference);

}  // namespace orvo
