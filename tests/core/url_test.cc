/*
 * Table-driven checks of the URL helpers: splitting a release origin into host and port, reading a
 * port under two sets of rules, and resolving a reference against a base URL. Each table pairs a
 * literal input with its expected result, and the loops print the input, so a failing row names
 * itself. The tests share no state and need no order.
 */
#include "url.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// An origin is https (in any letter case), a host and an optional port, with nothing after it;
// even a lone trailing slash is refused. The host keeps its spelling, an IPv6 address loses its
// brackets, and a missing port becomes 443.
TEST(Origin, Table) {
    const struct {
        const char* origin;
        std::string host;  // empty: refused
        // Zero in the refused rows is only a filler: the loop goes by the empty host and never
        // compares it.
        std::uint16_t port;
    } cases[] = {
        {"https://releases.example.com", "releases.example.com", 443},
        {"HTTPS://Releases.Example.com:8443", "Releases.Example.com", 8443},
        {"https://127.0.0.1:47443", "127.0.0.1", 47443},
        {"https://[::1]:47443", "::1", 47443},
        {"https://[::1]", "::1", 443},
        {"https://orvo-origin.test:65535", "orvo-origin.test", 65535},
        {"http://releases.example.com", "", 0},
        {"https://releases.example.com/", "", 0},
        {"https://releases.example.com/download", "", 0},
        {"https://releases.example.com?x", "", 0},
        {"https://user@releases.example.com", "", 0},
        {"https://releases.example.com:0", "", 0},
        {"https://releases.example.com:65536", "", 0},
        {"https://releases.example.com:0443", "", 0},
        {"https://releases.example.com:", "", 0},
        {"https://", "", 0},
        {"https://a..b", "", 0},
        {"https://[]:1", "", 0},
        {"https://[::1", "", 0},
    };
    for (const auto& c : cases) {
        const auto parsed = parseOrigin(c.origin);
        if (c.host.empty()) {
            // ASSERT rather than EXPECT, because the next line reads the error, which exists only
            // on failure.
            ASSERT_FALSE(parsed.ok()) << c.origin;
            EXPECT_EQ(parsed.error().message, std::string("invalid release origin ") + c.origin);
        } else {
            ASSERT_TRUE(parsed.ok()) << c.origin;
            // The extra parentheses keep the comma inside the braces from splitting the macro's
            // arguments.
            EXPECT_EQ(*parsed, (originParts{c.host, c.port})) << c.origin;
        }
    }
}

// The origin's port has one spelling; a proxy variable's is read leniently. Both refuse 0.
TEST(Ports, OriginAndProxyVariableRules) {
    // The lenient reading still stops at five digits: "00001" gives 1, but "000443" is refused
    // although its value would fit.
    const struct {
        const char* text;
        std::optional<std::uint16_t> origin;
        std::optional<std::uint16_t> proxy;
    } cases[] = {
        {"443", 443, 443},           {"65535", 65535, 65535},     {"1", 1, 1},
        {"0443", std::nullopt, 443}, {"00001", std::nullopt, 1},  {"0", std::nullopt, std::nullopt},
        {"00000", std::nullopt, std::nullopt}, {"65536", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},      {"000443", std::nullopt, std::nullopt},
        {"+443", std::nullopt, std::nullopt},  {"44 3", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(originPort(c.text), c.origin) << c.text;
        EXPECT_EQ(proxyVariablePort(c.text), c.proxy) << c.text;
    }
}

TEST(ResolveReference, Rfc3986Examples) {
    // The normal and abnormal examples of RFC 3986 section 5.4, and a release server's own cases.
    const std::string base = "http://a/b/c/d;p?q";
    const struct {
        const char* reference;
        const char* want;
    } cases[] = {
        {"g:h", "g:h"},           {"g", "http://a/b/c/g"},        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"},           {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"}, {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"}, {";x", "http://a/b/c/;x"},   {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},    {"./", "http://a/b/c/"},        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},  {"../..", "http://a/"},         {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"}, {"/./g", "http://a/g"},      {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."}, {"..g", "http://a/b/c/..g"},    {"./../g", "http://a/b/g"},
        {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"}, {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"}, {"g#s/../x", "http://a/b/c/g#s/../x"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolveReference(base, c.reference), c.want) << c.reference;

    // The base's port must survive, while its query must go once the reference brings a path of
    // its own.
    const std::string manifest = "https://127.0.0.1:47443/download/latest.yml?orvo_verify=1";
    EXPECT_EQ(resolveReference(manifest, "/download/elsewhere.yml"), "https://127.0.0.1:47443/download/elsewhere.yml");
    EXPECT_EQ(resolveReference(manifest, "moved.yml"), "https://127.0.0.1:47443/download/moved.yml");
    EXPECT_EQ(resolveReference(manifest, "https://mirror.example/x"), "https://mirror.example/x");
    EXPECT_EQ(resolveReference("https://h", "x"), "https://h/x");
}

}  // namespace
}  // namespace orvo
