#include "proxy_rules.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

std::string outcome(const Result<proxyServer>& r) {
    return r.ok() ? proxyServerText(*r) : r.error().message;
}

TEST(ProxyValue, Table) {
    const std::string malformed = "HTTPS_PROXY is not a proxy address of the form http://host:port";
    const struct {
        const char* value;
        std::string want;
    } cases[] = {
        {"http://proxy.example:3128", "proxy.example:3128"},
        {"HTTP://proxy.example:3128/", "proxy.example:3128"},
        {"  proxy.example:8080 ", "proxy.example:8080"},
        {"proxy.example", "proxy.example:80"},
        {"http://[::1]:3128", "[::1]:3128"},
        {"127.0.0.1:1", "127.0.0.1:1"},
        {"https://proxy.example:443",
         "HTTPS_PROXY names a proxy of the scheme \"https\", which this installer cannot use; only http:// proxies are "
         "supported"},
        {"socks5://proxy.example:1080",
         "HTTPS_PROXY names a proxy of the scheme \"socks5\", which this installer cannot use; only http:// proxies "
         "are supported"},
        // The password stays out of the message.
        {"http://user:secret@proxy.example:3128", "HTTPS_PROXY holds proxy credentials, which this installer cannot use"},
        {"http://proxy.example:3128/path", malformed},
        {"http://proxy.example:0", malformed},
        {"http://proxy.example:65536", malformed},
        {"http://proxy.example:", malformed},
        {"http://proxy.example:80a", malformed},
        {"http://:3128", malformed},
        {"http://[::1", malformed},
        {"http://prox y:3128", malformed},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(parseProxyValue("HTTPS_PROXY", c.value)), c.want) << c.value;
}

TEST(NoProxy, Table) {
    const struct {
        const char* list;
        const char* host;
        std::uint16_t port;
        bool bypass;
    } cases[] = {
        {"*", "releases.example.com", 443, true},
        {"other.example, *", "releases.example.com", 443, true},
        {"example.com", "example.com", 443, true},
        {"example.com", "releases.example.com", 443, true},
        {".example.com", "releases.example.com", 443, true},
        {".example.com", "example.com", 443, true},
        {"*.example.com", "a.b.example.com", 443, true},
        {"EXAMPLE.com", "Releases.Example.COM", 443, true},
        {"example.com.", "releases.example.com", 443, true},
        {"example.com", "notexample.com", 443, false},
        {"releases.example.com", "example.com", 443, false},
        {" foo.test ,  example.com ", "example.com", 443, true},
        {"example.com:443", "example.com", 443, true},
        {"example.com:8443", "example.com", 443, false},
        {"example.com:x", "example.com", 443, false},
        {"127.0.0.1", "127.0.0.1", 47443, true},
        {"127.0.0.1:47443", "127.0.0.1", 47443, true},
        {"127.0.0.1:443", "127.0.0.1", 47443, false},
        {"127.0.0.2", "127.0.0.1", 443, false},
        // A name never matches an address by its tail.
        {"0.0.1", "127.0.0.1", 443, false},
        {"localhost", "127.0.0.1", 443, false},
        {"::1", "::1", 443, true},
        {"[::1]:443", "[::1]", 443, true},
        {"[::1]:444", "::1", 443, false},
        {"10.0.0.0/8", "10.1.2.3", 443, false},
        {"", "example.com", 443, false},
        {",,", "example.com", 443, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bypassesProxy(c.list, c.host, c.port), c.bypass) << '"' << c.list << "\" " << c.host << ":" << c.port;
}

TEST(ProxyFor, UpperCaseFirstAndEmptyCountsAsUnset) {
    const auto chosen = [](const proxyVariables& v) {
        const auto r = proxyFor(v, "releases.example.com", 443);
        if (!r.ok()) return r.error().message;
        return r->has_value() ? proxyServerText(**r) : std::string("direct");
    };
    EXPECT_EQ(chosen({}), "direct");
    EXPECT_EQ(chosen({.httpsProxyUpper = "upper:1", .httpsProxyLower = "lower:2"}), "upper:1");
    EXPECT_EQ(chosen({.httpsProxyUpper = "", .httpsProxyLower = "lower:2"}), "lower:2");
    EXPECT_EQ(chosen({.httpsProxyLower = "lower:2"}), "lower:2");
    EXPECT_EQ(chosen({.httpsProxyUpper = "upper:1", .noProxyUpper = "example.com"}), "direct");
    EXPECT_EQ(chosen({.httpsProxyUpper = "upper:1", .noProxyLower = "example.com"}), "direct");
    // NO_PROXY wins over no_proxy even when it exempts nothing.
    EXPECT_EQ(chosen({.httpsProxyUpper = "upper:1", .noProxyUpper = "other.test", .noProxyLower = "*"}), "upper:1");
    EXPECT_EQ(chosen({.httpsProxyLower = "socks5://h:1"}),
              "https_proxy names a proxy of the scheme \"socks5\", which this installer cannot use; only http:// "
              "proxies are supported");
    // A proxy the request would not use cannot stop it.
    EXPECT_EQ(chosen({.httpsProxyUpper = "socks5://h:1", .noProxyUpper = "*"}), "direct");
}

}  // namespace
}  // namespace orvo
