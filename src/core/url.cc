/*
 * Checks and splits a release origin, reads port numbers under two rules, and resolves a URL
 * reference against a base. parseOrigin takes the text apart by hand and leaves the port to
 * originPort, which shares decimalPort with proxyVariablePort. resolveReference runs apart from
 * these: split cuts both texts into parts, merge and removeDotSegments build the new path, and
 * join writes the result. No state is kept between calls.
 */
#include "url.h"

#include <optional>

#include "text.h"

namespace orvo {
namespace {

bool isDnsCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

bool isIpv6Character(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

bool validDnsName(std::string_view host) {
    // With a leading dot and ".." refused here, no label at the start or in the middle of the name
    // is empty.
    if (host.empty() || host.front() == '.' || host.find("..") != std::string_view::npos) return false;
    for (char c : host)
        if (!isDnsCharacter(c)) return false;
    return true;
}

// One to five decimal digits up to 65535.
std::optional<std::uint16_t> decimalPort(std::string_view text) {
    // The limit of five digits keeps `value` at 99999 or less, so it cannot overflow before the
    // range check.
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// The five components of RFC 3986 appendix B; an absent component differs from an empty one.
struct uriParts {
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

uriParts split(std::string_view text) {
    uriParts parts;
    // The order of the cuts matters: a "?" after "#" belongs to the fragment, and a ":" or "/" in
    // the query must not be taken for a scheme or path.
    const std::size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
        parts.fragment = std::string(text.substr(hash + 1));
        text = text.substr(0, hash);
    }
    const std::size_t question = text.find('?');
    if (question != std::string_view::npos) {
        parts.query = std::string(text.substr(question + 1));
        text = text.substr(0, question);
    }
    const std::size_t colon = text.find(':');
    // A colon after a slash is no scheme mark: "a/b:c" is all path, and in "//h:80/x" the colon
    // belongs to the authority.
    if (colon != std::string_view::npos && colon > 0 && text.substr(0, colon).find('/') == std::string_view::npos) {
        parts.scheme = std::string(text.substr(0, colon));
        text = text.substr(colon + 1);
    }
    if (text.starts_with("//")) {
        text.remove_prefix(2);
        const std::size_t slash = text.find('/');
        parts.authority = std::string(text.substr(0, slash));
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
    }
    parts.path = std::string(text);
    return parts;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view in) {
    // Each pass shortens `in`, so the loop ends. For "/a/b/../c", `out` grows to "/a/b", the ".."
    // cuts it back to "/a", and "/c" is added to give "/a/c".
    std::string out;
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../") || in == "/..") {
            in = in.size() == 3 ? std::string_view("/") : in.substr(3);
            const std::size_t last = out.rfind('/');
            // A ".." with nothing left to remove leaves `out` empty, so a path cannot climb above
            // its root.
            out.erase(last == std::string::npos ? 0 : last);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // The search starts at 1 so that a leading slash moves to `out` together with its
            // segment.
            const std::size_t next = in.find('/', 1);
            out.append(in.substr(0, next));
            in = next == std::string_view::npos ? std::string_view() : in.substr(next);
        }
    }
    return out;
}

// The reference replaces what follows the base's last slash: "/a/b" with "c" gives "/a/c". A base
// with an authority but no path needs the slash added, or the host and the path would run
// together.
std::string merge(const uriParts& base, std::string_view referencePath) {
    if (base.authority && base.path.empty()) return "/" + std::string(referencePath);
    const std::size_t slash = base.path.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : base.path.substr(0, slash + 1);
    return directory + std::string(referencePath);
}

// Tests presence, not content, so an empty query still writes its "?".
std::string join(const uriParts& parts) {
    std::string out;
    if (parts.scheme) out += *parts.scheme + ":";
    if (parts.authority) out += "//" + *parts.authority;
    out += parts.path;
    if (parts.query) out += "?" + *parts.query;
    if (parts.fragment) out += "#" + *parts.fragment;
    return out;
}

}  // namespace

std::optional<std::uint16_t> originPort(std::string_view text) {
    // This also refuses port 0, which decimalPort would accept.
    if (text.starts_with('0')) return std::nullopt;
    return decimalPort(text);
}

std::optional<std::uint16_t> proxyVariablePort(std::string_view text) {
    const auto port = decimalPort(text);
    // False for an empty optional as well, which the last line then passes on. "00080" gives 80,
    // while "0" and "000" give no port.
    if (port == 0) return std::nullopt;
    return port;
}

Result<originParts> parseOrigin(std::string_view origin) {
    const Error invalid = errorOf(errorKind::invalidOrigin, {text::escapeForMessage(origin)});
    constexpr std::string_view kScheme = "https://";
    // Must come before the loop, which indexes `origin` over the whole length of the scheme.
    if (origin.size() < kScheme.size()) return invalid;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        if (text::asciiLower(origin[i]) != kScheme[i]) return invalid;
    }
    std::string_view rest = origin.substr(kScheme.size());
    originParts parts;
    std::string_view portText;
    bool hasPort = false;
    // An IPv6 literal holds colons itself, so only a colon right after the closing bracket can
    // start a port.
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos || close == 1) return invalid;
        const std::string_view literal = rest.substr(1, close - 1);
        for (char c : literal)
            if (!isIpv6Character(c)) return invalid;
        if (literal.find(':') == std::string_view::npos) return invalid;
        parts.host = std::string(literal);
        rest = rest.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return invalid;
            hasPort = true;
            portText = rest.substr(1);
        }
    } else {
        const std::size_t colon = rest.find(':');
        parts.host = std::string(rest.substr(0, colon));
        // The character check is also what refuses user information, a path, a query or a
        // fragment, since "@", "/", "?" and "#" are not host characters.
        if (!validDnsName(parts.host)) return invalid;
        if (colon != std::string_view::npos) {
            hasPort = true;
            portText = rest.substr(colon + 1);
        }
    }
    if (hasPort) {
        const auto port = originPort(portText);
        if (!port) return invalid;
        parts.port = *port;
    }
    return parts;
}

std::string resolveReference(std::string_view base, std::string_view reference) {
    const uriParts b = split(base);
    const uriParts r = split(reference);
    uriParts t;
    if (r.scheme) {
        t = r;
        t.path = removeDotSegments(r.path);
    } else {
        t.scheme = b.scheme;
        if (r.authority) {
            t.authority = r.authority;
            t.path = removeDotSegments(r.path);
            t.query = r.query;
        } else {
            t.authority = b.authority;
            // A reference without a path stays on the base's document and keeps its query unless
            // it brings its own, even an empty one. The base's fragment is never carried over.
            if (r.path.empty()) {
                t.path = b.path;
                t.query = r.query ? r.query : b.query;
            } else {
                t.path = removeDotSegments(r.path.starts_with('/') ? r.path : merge(b, r.path));
                t.query = r.query;
            }
        }
        t.fragment = r.fragment;
    }
    return join(t);
}

}  // namespace orvo
