/*
 * Decides whether a connection to a host and port goes through a proxy, and through which one,
 * from the values of the proxy variables. The proxy value is chosen first, then the exclusion list
 * is consulted, and only a host that is not excluded has the proxy value parsed. A malformed value
 * is therefore no error for an excluded host. Proxy values and list entries go through the same
 * host and port splitter, but a bad proxy value is an error while a bad list entry is just
 * skipped.
 */
#include "proxy_rules.h"

#include <algorithm>

#include "text.h"
#include "url.h"

namespace orvo {
namespace {

using text::asciiLowercase;
using text::trimAscii;

// Wants exactly four decimal parts of one to three digits, each at most 255. "1.2.3." fails on its
// empty last part.
bool isIpv4(std::string_view text) {
    int parts = 0;
    while (true) {
        const std::size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        // With at most three digits, all checked above, std::stoi cannot throw.
        if (std::stoi(std::string(part)) > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        text = text.substr(dot + 1);
    }
    return parts == 4;
}

bool isIpv6(std::string_view text) {
    return text.find(':') != std::string_view::npos &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
           });
}

bool isIpLiteral(std::string_view host) { return isIpv4(host) || isIpv6(host); }

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

// "[v6]", "[v6]:port", "v6" (several colons, no port), "host", "host:port".
struct hostAndPort {
    std::string_view host;
    std::optional<std::string_view> port;
    bool bracketed = false;
    bool valid = true;
};

// The returned views point into `text`, which must outlive them. "[::1]:3128" gives host "::1" and
// port "3128"; "::1" has more than one colon and is taken whole as a host. The port is not checked
// here.
hostAndPort splitHostPort(std::string_view text) {
    hostAndPort out;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            out.valid = false;
            return out;
        }
        out.host = text.substr(1, close - 1);
        out.bracketed = true;
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            // Anything but a colon after the bracket makes the result invalid, so callers test
            // `valid` before using the other fields.
            if (rest.front() != ':') out.valid = false;
            out.port = rest.substr(1);
        }
        return out;
    }
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
        out.host = text.substr(0, colon);
        out.port = text.substr(colon + 1);
    } else {
        out.host = text;
    }
    return out;
}

// Makes "example.com." equal to "example.com"; a lone "." is kept so the result does not become
// empty.
std::string_view withoutTrailingDot(std::string_view host) {
    if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
    return host;
}

// A blank value counts as unset, so an empty uppercase variable lets the lowercase one apply. The
// result points into the argument, which lets proxyFor tell by address which one was chosen.
const std::string* firstSet(const std::optional<std::string>& upper, const std::optional<std::string>& lowerCase) {
    if (upper && !trimAscii(*upper).empty()) return &*upper;
    if (lowerCase && !trimAscii(*lowerCase).empty()) return &*lowerCase;
    return nullptr;
}

}  // namespace

Result<proxyServer> parseProxyValue(std::string_view variable, std::string_view value) {
    const std::string name(variable);
    const Error malformed = errorOf(errorKind::proxyMalformed, {name});
    std::string_view rest = trimAscii(value);
    const std::size_t schemeEnd = rest.find("://");
    if (schemeEnd != std::string_view::npos) {
        const std::string scheme = asciiLowercase(rest.substr(0, schemeEnd));
        if (scheme != "http")
            return errorOf(errorKind::proxyScheme, {name, text::quoteForMessage(scheme)});
        rest = rest.substr(schemeEnd + 3);
    }
    if (rest.ends_with('/')) rest.remove_suffix(1);
    if (rest.find('@') != std::string_view::npos)
        return errorOf(errorKind::proxyCredentials, {name});
    if (rest.find_first_of("/?#") != std::string_view::npos) return malformed;
    const hostAndPort parts = splitHostPort(rest);
    if (!parts.valid || parts.host.empty()) return malformed;
    // An IPv6 address must be bracketed: a bare "::1" fails because a colon is not a name
    // character.
    if (parts.bracketed ? !isIpv6(parts.host)
                        : !std::all_of(parts.host.begin(), parts.host.end(), isNameCharacter))
        return malformed;
    proxyServer proxy{std::string(parts.host), 80};
    if (parts.port) {
        const auto port = proxyVariablePort(*parts.port);
        if (!port) return malformed;
        proxy.port = *port;
    }
    return proxy;
}

bool bypassesProxy(std::string_view noProxy, std::string_view host, std::uint16_t port) {
    // The target is brought to the form the entries get: lowercase, no brackets, no trailing dot.
    std::string target = asciiLowercase(host);
    if (target.size() > 2 && target.front() == '[' && target.back() == ']') target = target.substr(1, target.size() - 2);
    target = std::string(withoutTrailingDot(target));
    const bool targetIsIp = isIpLiteral(target);

    std::string_view list = noProxy;
    while (true) {
        const std::size_t comma = list.find(',');
        // Kept as a named string because the views in `entry` point into it.
        const std::string entryText = asciiLowercase(trimAscii(list.substr(0, comma)));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);

        if (entryText == "*") return true;
        const hostAndPort entry = splitHostPort(entryText);
        bool applies = entry.valid && !entry.host.empty();
        // An entry with a port applies to that port only; one without applies to every port.
        if (applies && entry.port) {
            const auto entryPort = proxyVariablePort(*entry.port);
            applies = entryPort && *entryPort == port;
        }
        if (applies) {
            std::string_view name = withoutTrailingDot(entry.host);
            if (isIpLiteral(name)) {
                // Addresses are compared as text, so both must be spelled alike. Names and
                // addresses are kept apart, so the entry "3.4" does not cover 1.2.3.4.
                if (targetIsIp && name == target) return true;
            } else if (!targetIsIp) {
                // After this, "*.example.com", ".example.com" and "example.com" mean the same: the
                // domain and its subdomains. For "a.example.com" the byte at 13 - 11 - 1 = 1 is a
                // dot and it matches; "badexample.com" has 'd' at index 2 and does not.
                if (name.starts_with("*.")) name.remove_prefix(2);
                else if (name.starts_with('.')) name.remove_prefix(1);
                if (!name.empty() &&
                    (target == name || (target.size() > name.size() && target.ends_with(name) &&
                                        target[target.size() - name.size() - 1] == '.')))
                    return true;
            }
        }
        // Tested last so that the final entry, which has no comma after it, is still examined.
        if (comma == std::string_view::npos) return false;
    }
}

// An empty optional means a direct connection; an error means a proxy is set but its value cannot
// be used.
Result<std::optional<proxyServer>> proxyFor(const proxyVariables& variables, std::string_view host,
                                            std::uint16_t port) {
    const std::string* proxyValue = firstSet(variables.httpsProxyUpper, variables.httpsProxyLower);
    if (!proxyValue) return std::optional<proxyServer>();
    if (const std::string* noProxy = firstSet(variables.noProxyUpper, variables.noProxyLower);
        noProxy && bypassesProxy(*noProxy, host, port))
        return std::optional<proxyServer>();
    // Compares addresses, not contents, so the error names the right variable even when both hold
    // the same text.
    const bool upper = variables.httpsProxyUpper && proxyValue == &*variables.httpsProxyUpper;
    const std::string_view variable = upper ? "HTTPS_PROXY" : "https_proxy";
    auto proxy = parseProxyValue(variable, *proxyValue);
    if (!proxy.ok()) return proxy.error();
    return std::optional<proxyServer>(std::move(proxy).value());
}

// The host is stored without brackets, so an IPv6 address gets them back here to keep its colons
// apart from the port's: "[::1]:3128".
std::string proxyServerText(const proxyServer& proxy) {
    const bool v6 = proxy.host.find(':') != std::string::npos;
    return (v6 ? "[" + proxy.host + "]" : proxy.host) + ":" + std::to_string(proxy.port);
}

}  // namespace orvo
