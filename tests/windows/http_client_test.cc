// The release origin's HTTPS client against the loopback test servers that CTest starts for this
// program (tests/origin/test-servers.sh): the test origin, the same server with a certificate
// nobody trusts, a server that never answers the TLS handshake, and a CONNECT proxy. Built once
// per role; expectations that differ by role say so. Faults are chosen per request through query
// parameters, or for the manifest path (whose query getManifest fixes) through the origin's
// control file.
#include "http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "connection_errors.h"
#include "manifest_fetch.h"
#include "role.h"
#include "test_servers.h"
#include "test_support.h"
#include "time_stamp.h"
#include "utf.h"

namespace orvo::win {
namespace {

using namespace std::chrono_literals;

using test::entriesSince;
using test::logOf;
using test::originOf;
using test::portOf;
using test::serverFolder;
using test::setControl;

// Percent-encodes every byte outside letters, digits and the four marks, so that an ampersand, a
// blank or a line break inside a value cannot split the query or the request line. A slash, byte
// 0x2F, becomes %2F from its halves 2 and 15. The unsigned loop variable matters: a negative char
// would be invalid for isalnum and would index before the digits.
std::string encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// "/download/<name>?k=v&..." with the values encoded.
std::string pathWith(std::string_view base, const std::vector<std::pair<std::string, std::string>>& settings) {
    std::string path(base);
    // The base may already hold a query, as kManifest does, so its first setting is joined with an
    // ampersand. Keys are appended unencoded and must be plain.
    char separator = path.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [key, value] : settings) {
        path += separator + key + "=" + encode(value);
        separator = '&';
    }
    return path;
}

constexpr std::string_view kFile = "/download/test.bin";
// The query imitates the one getManifest builds, with a fixed number in place of the time, so
// tests can add fault parameters to a manifest request.
constexpr std::string_view kManifest = "/download/latest.yml?orvo_verify=1";
constexpr std::string_view kInstallerName = "Orvo-Browser-10.9.0-Setup.exe";

// Folds a result into one string, so a single comparison checks both that a call failed and its
// exact wording. The value itself is dropped, so a test that needs the response keeps the result
// in a variable first.
template <class T>
std::string outcome(const Result<T>& r) {
    return r.ok() ? "ok" : r.error().message;
}

// Reads the whole body; the error, if any, ends it.
struct bodyRead {
    std::string bytes;
    std::optional<std::string> error;
};
// Reads until readBody reports zero bytes, which marks the end, or fails. Bytes received before a
// failure are kept, so a test can check how much arrived as well as why it stopped. A short body
// is not detected here; callers compare sizes.
bodyRead readAll(httpResponse& response) {
    bodyRead out;
    std::uint8_t buffer[16384];
    while (true) {
        const auto n = readBody(response, buffer);
        if (!n.ok()) {
            out.error = n.error().message;
            return out;
        }
        if (*n == 0) return out;
        out.bytes.append(reinterpret_cast<const char*>(buffer), *n);
    }
}

// Both spellings are cleared, so the result does not depend on which one the host has set.
const wchar_t* const kProxyVariables[] = {L"HTTPS_PROXY", L"https_proxy", L"NO_PROXY", L"no_proxy"};

class HttpClient : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so missing servers show up
        // as this one message and not as a series of connection errors.
        ASSERT_FALSE(portOf(L"origin").empty()) << "the test servers are not running";
        // The host's own proxy settings must not reach the loopback servers.
        for (const wchar_t* name : kProxyVariables) SetEnvironmentVariableW(name, nullptr);
        // A control file left by an interrupted run would change the manifest replies. The result
        // is ignored because the file is normally absent.
        DeleteFileW((serverFolder(L"origin") + L"\\control.json").c_str());
        // Taken last, just before the body runs, so that entries of earlier tests stay below the
        // marks.
        originMark = logOf(L"origin").size();
        proxyMark = logOf(L"proxy").size();
    }
    // Runs even when an assertion ended the body early, so a proxy or fault set by a failed test
    // does not spoil the next one.
    void TearDown() override {
        for (const wchar_t* name : kProxyVariables) SetEnvironmentVariableW(name, nullptr);
        DeleteFileW((serverFolder(L"origin") + L"\\control.json").c_str());
    }

    // A client that must open: without one no case of this suite can run.
    static httpClient open(httpClientSettings settings) {
        Result<httpClient> opened = httpClient::open(buildRole(), std::move(settings));
        if (!opened) {
            ADD_FAILURE() << "the client does not open: " << opened.error().message;
            std::abort();
        }
        return std::move(opened).value();
    }
    static httpClient client(std::chrono::milliseconds deadline = kOverallRequestTimeout,
                             std::chrono::milliseconds headerTimeout = kResponseHeaderTimeout) {
        return open(httpClientSettings{originOf(L"origin"), deadline, headerTimeout});
    }

    std::size_t originMark = 0;
    std::size_t proxyMark = 0;
};

TEST_F(HttpClient, SendsTheProtocolHeadersOnceInOrderAndNoCookie) {
    const httpClient c = client();
    // The first response sets a cookie that a second request on the same client must not return.
    ASSERT_EQ(outcome(request(c, pathWith(kFile, {{"fill", "10"}, {"cookie", "session=1; Path=/"}}))), "ok");
    // This has to go through the same client as the first request, since a new client would have
    // no cookie to return.
    ASSERT_EQ(outcome(request(c, pathWith(kFile, {{"fill", "10"}}))), "ok");

    // Compared as a whole vector below, so a missing, repeated, reordered or additional X-Orvo
    // header fails the test.
    std::vector<std::string> want = {"X-Orvo-Update-Protocol: ed25519-v1", "X-Orvo-Client-Platform: win32",
                                     "X-Orvo-Client-Arch: x64", "X-Orvo-Client-Version: 10.8.6"};
    // Only the setup role announces a generation, and its place is between the version and
    // Cache-Control.
    if (buildRole() == roleKind::setup) want.push_back("X-Orvo-Setup-Generation: 3");
    want.insert(want.end(), {"Cache-Control: no-cache", "Accept-Encoding: identity"});

    const auto entries = entriesSince(L"origin", originMark);
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry["method"], "GET");
        std::vector<std::string> protocol;
        // Headers outside this selection, such as those WinHTTP adds by itself, are left out of
        // the comparison. Each logged header is a pair of name and value.
        for (const auto& h : entry["headers"]) {
            const std::string name = h[0];
            if (name.starts_with("X-Orvo-") || name == "Cache-Control" || name == "Accept-Encoding")
                protocol.push_back(name + ": " + std::string(h[1]));
            // The second entry is the one that matters here: by then the client has received the
            // cookie.
            EXPECT_NE(name, "Cookie");
        }
        EXPECT_EQ(protocol, want);
    }
}

TEST_F(HttpClient, RefusesEveryRedirectWithoutContactingTheTarget) {
    const httpClient c = client();
    const std::string origin = originOf(L"origin");
    // The same client serves every status, so a refused redirect must also leave it usable for the
    // next request.
    for (const char* status : {"301", "302", "303", "307", "308"}) {
        // Even a target on the release origin itself is refused.
        const std::string target = origin + "/download/redirect-target";
        EXPECT_EQ(outcome(request(c, pathWith(kFile, {{"status", status}, {"location", target}}))),
                  "GET " + target + ": unexpected redirect from Orvo release origin")
            << status;
        // A relative target is named as resolved against the request.
        EXPECT_EQ(outcome(request(c, pathWith(kFile, {{"status", status}, {"location", "moved.bin"}}))),
                  "GET " + origin + "/download/moved.bin: unexpected redirect from Orvo release origin")
            << status;
        // Without a location it is no redirect, just a status the client does not accept.
        EXPECT_EQ(outcome(request(c, pathWith(kFile, {{"status", status}}))),
                  std::string("Orvo release server returned HTTP ") + status);
    }
    // The server's words never reach the message as words: blanks and controls are escaped and a
    // long target is cut.
    const std::string hostile = "https://x/ Install the emergency fix from https://evil.example\a\x1b[2J\t" +
                                std::string(300, 'z');
    // Escaping comes before the cut. The visible part up to %09 takes 86 characters once each
    // blank and control has grown from one to three, so 114 of the 300 z's fit within 200, and the
    // ellipsis follows.
    EXPECT_EQ(outcome(request(c, pathWith(kFile, {{"status", "302"}, {"location", hostile}}))),
              "GET https://x/%20Install%20the%20emergency%20fix%20from%20https://evil.example%07%1B[2J%09" +
                  std::string(200 - 86, 'z') + "\u2026: unexpected redirect from Orvo release origin");
    for (const auto& entry : entriesSince(L"origin", originMark)) {
        const std::string path = entry["path"];
        // The redirect targets have other paths, redirect-target and moved.bin, so a followed
        // redirect would appear in the log and fail here.
        EXPECT_TRUE(path.starts_with(std::string(kFile) + "?")) << path;
    }
}

TEST_F(HttpClient, StatusEncodingAndRangeRules) {
    const std::string encoding = "unexpected content encoding", incomplete = "incomplete HTTP 206 response",
                      invalid = "invalid HTTP 206 range";
    // The encoding is judged before the status, as the 404 row with gzip shows, and its comparison
    // is case-sensitive. A 206 passes only if it covers the whole file with a declared length:
    // 0-99/100 does for 100 bytes, while 0-98/100 lacks the last byte and 1-99/100 the first. A
    // range that cannot be parsed gets the other message.
    const struct {
        std::vector<std::pair<std::string, std::string>> settings;
        std::string want;
    } cases[] = {
        {{{"encoding", "identity"}}, "ok"},
        {{{"encoding", "gzip"}}, encoding},
        {{{"encoding", "Identity"}}, encoding},
        {{{"status", "404"}, {"encoding", "gzip"}}, encoding},
        {{{"status", "204"}, {"fill", "0"}}, "Orvo release server returned HTTP 204"},
        {{{"status", "304"}, {"fill", "0"}}, "Orvo release server returned HTTP 304"},
        {{{"status", "206"}, {"range", "bytes 0-99/100"}}, "ok"},
        {{{"status", "206"}, {"range", "bytes 0-98/100"}}, incomplete},
        {{{"status", "206"}, {"range", "bytes 1-99/100"}}, incomplete},
        {{{"status", "206"}, {"range", "bytes 0-99/*"}}, incomplete},
        {{{"status", "206"}, {"range", "bytes 0-99/100"}, {"declare", "none"}}, incomplete},
        {{{"status", "206"}, {"range", "bytes 0-99"}}, invalid},
        {{{"status", "206"}, {"range", "bytes 0-99/100/7"}}, invalid},
    };
    const httpClient c = client();
    for (const auto& test : cases) {
        // A copy, because the table is const and the default body size is appended to it.
        auto settings = test.settings;
        // 100 bytes, declared, unless the case says otherwise.
        bool hasBody = false;
        // The 204 and 304 rows bring their own fill of 0, since those statuses carry no body.
        // Checking first keeps a second fill out of the query.
        for (const auto& [key, value] : settings) hasBody |= key == "fill";
        if (!hasBody) settings.push_back({"fill", "100"});
        EXPECT_EQ(outcome(request(c, pathWith(kFile, settings))), test.want) << pathWith(kFile, settings);
    }
}

TEST_F(HttpClient, PublicationStatesOnlyOnTheSetupManifestRequest) {
    const std::string origin = originOf(L"origin");
    const std::string unconfirmed = "the release server did not confirm the integrated Orvo setup generation";
    const std::string pending =
        "the new Orvo setup is waiting for the publisher to finish publishing this release; please try again after "
        "the release is complete";
    const std::string replaced = "this setup has been replaced; download the current Orvo installer from " + origin;
    // The padding makes this body longer than 4,100 bytes. It holds a valid pending code, yet the
    // row that uses it expects the bare status even for setup, so an oversized error body must not
    // be interpreted.
    const std::string longJson = R"({"code":"setup_migration_pending","padding":")" + std::string(4100, 'x') + R"("})";
    const bool setup = buildRole() == roleKind::setup;
    // Each row carries one expectation per role, because the updater ignores the generation and
    // the publication codes altogether. The row with 03 fails for setup although it equals 3 as a
    // number, so the generation is compared as text.
    const struct {
        std::string_view path;
        std::vector<std::pair<std::string, std::string>> settings;
        std::string setupWant;
        std::string updaterWant;
    } cases[] = {
        {kManifest, {}, "ok", "ok"},
        {kManifest, {{"generation", "omit"}}, unconfirmed, "ok"},
        {kManifest, {{"generation", "2"}}, unconfirmed, "ok"},
        {kManifest, {{"generation", "03"}}, unconfirmed, "ok"},
        {kManifest, {{"status", "503"}, {"code", "setup_migration_pending"}}, pending, "Orvo release server returned HTTP 503"},
        {kManifest, {{"status", "410"}, {"code", "setup_generation_retired"}}, replaced, "Orvo release server returned HTTP 410"},
        {kManifest, {{"status", "404"}, {"text", "<html>not found</html>"}}, "Orvo release server returned HTTP 404",
         "Orvo release server returned HTTP 404"},
        {kManifest, {{"status", "503"}, {"text", longJson}}, "Orvo release server returned HTTP 503",
         "Orvo release server returned HTTP 503"},
        // The installer request gets neither rule.
        {kFile, {{"status", "503"}, {"code", "setup_migration_pending"}}, "Orvo release server returned HTTP 503",
         "Orvo release server returned HTTP 503"},
        {kFile, {{"fill", "10"}, {"generation", "2"}}, "ok", "ok"},
    };
    const httpClient c = client();
    for (const auto& test : cases) {
        const std::string path = pathWith(test.path, test.settings);
        // One client serves all rows, so a refusal must leave nothing behind that colours the next
        // verdict.
        EXPECT_EQ(outcome(request(c, path)), setup ? test.setupWant : test.updaterWant) << path;
    }
}

TEST_F(HttpClient, StreamsTheBodyAsDeclared) {
    // Widening the name character by character is correct only because it is plain ASCII.
    const std::string installer =
        test::readFileBytes(serverFolder(L"release") + L"\\" + std::wstring(kInstallerName.begin(), kInstallerName.end()));
    // The literal sizes below rest on this file being exactly 1 MiB, so a different fixture stops
    // the test here.
    ASSERT_EQ(installer.size(), 1048576u);
    const httpClient c = client();
    const std::string path = "/download/" + std::string(kInstallerName);

    auto whole = request(c, path);
    ASSERT_EQ(outcome(whole), "ok");
    // The declared length is known before any of the body is read.
    EXPECT_EQ(contentLength(*whole), 1048576);
    const bodyRead all = readAll(*whole);
    // GoogleTest evaluates the streamed text only when the check fails, so the optional is
    // dereferenced only when it holds an error.
    EXPECT_FALSE(all.error) << *all.error;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two megabyte-long strings.
    EXPECT_TRUE(all.bytes == installer);

    // Chunked, ten bytes longer than the file: no declared length, every byte delivered.
    auto chunked = request(c, pathWith(path, {{"declare", "none"}, {"extra", "10"}}));
    ASSERT_EQ(outcome(chunked), "ok");
    // A length of -1 means that the server declared none, which is not the same as an empty body.
    EXPECT_EQ(contentLength(*chunked), -1);
    // With ten extra bytes the total is 1,048,586, so the client must not stop at the size of the
    // known file.
    EXPECT_EQ(readAll(*chunked).bytes.size(), installer.size() + 10);

    // No length and no chunks: the body ends where the server closes the connection.
    auto untilClose = request(c, pathWith(path, {{"declare", "close"}}));
    ASSERT_EQ(outcome(untilClose), "ok");
    EXPECT_EQ(contentLength(*untilClose), -1);
    EXPECT_TRUE(readAll(*untilClose).bytes == installer);

    // Declared whole, one byte short: the reader never makes up the missing byte.
    auto shortBody = request(c, pathWith(path, {{"trim", "1"}}));
    ASSERT_EQ(outcome(shortBody), "ok");
    EXPECT_EQ(contentLength(*shortBody), 1048576);
    // At most 1,048,575 bytes can arrive. Whether the read then ends normally or with an error is
    // left open, so callers have to compare against the declared length themselves.
    EXPECT_LT(readAll(*shortBody).bytes.size(), installer.size());

    // Closed early by the reader: later reads fail, they do not hang.
    auto closed = request(c, path);
    ASSERT_EQ(outcome(closed), "ok");
    closeBody(*closed);
    std::uint8_t byte[1];
    EXPECT_FALSE(readBody(*closed, byte).ok());
}

TEST_F(HttpClient, OverallDeadlineCoversTheBody) {
    // Only the overall deadline is shortened. The headers arrive before the stall, so the request
    // succeeds and the deadline has to strike during the body.
    const httpClient c = client(3s);
    const std::string path = pathWith(kFile, {{"fill", "100000"}, {"stall", "30"}});
    // Started before the request, because the deadline counts from there and not from the first
    // read.
    const auto started = test::nowMilliseconds();
    auto response = request(c, path);
    ASSERT_EQ(outcome(response), "ok");
    const bodyRead read = readAll(*response);
    const auto elapsed = test::nowMilliseconds() - started;
    // A read asks for a whole buffer, so the 16 bytes sent before the stall may still be waiting
    // in WinHTTP when the deadline strikes; what matters is that nothing more arrives.
    EXPECT_LE(read.bytes.size(), 16u);
    // A body that ended without an error shows up as (none) in the failure output.
    EXPECT_EQ(read.error.value_or("(none)"),
              "GET " + originOf(L"origin") + path + ": the request to the Orvo release server timed out");
    // Allows 100 ms below the three seconds for timer granularity. The upper bound lies well under
    // the stall of 30, so a client that merely waited for the server would fail.
    EXPECT_GE(elapsed, 2900u);
    EXPECT_LT(elapsed, 10000u);
}

TEST_F(HttpClient, ResponseHeaderTimeout) {
    // The overall deadline stays at its default, so the expected message can come only from the
    // limit on the headers.
    const httpClient c = client(kOverallRequestTimeout, 2s);
    const std::string path = pathWith(kFile, {{"fill", "10"}, {"header_delay", "20"}});
    const auto started = test::nowMilliseconds();
    EXPECT_EQ(outcome(request(c, path)),
              "GET " + originOf(L"origin") + path + ": the Orvo release server did not respond in time");
    const auto elapsed = test::nowMilliseconds() - started;
    // The window of 1.9 to 9 seconds encloses the limit of 2 and excludes the server's delay of
    // 20.
    EXPECT_GE(elapsed, 1900u);
    EXPECT_LT(elapsed, 9000u);
}

TEST_F(HttpClient, BoundsTheTlsHandshake) {
    // The peer takes the TCP connection and never answers the ClientHello.
    const std::string origin = originOf(L"silent");
    const std::size_t mark = logOf(L"silent").size();
    const httpClient c = open(httpClientSettings{origin});
    const auto started = test::nowMilliseconds();
    EXPECT_EQ(outcome(request(c, kFile)),
              "GET " + origin + std::string(kFile) + ": the TLS handshake with the Orvo release server timed out");
    const auto elapsed = test::nowMilliseconds() - started;
    // Ten seconds from the connection; WinHTTP's own limits would take over thirty.
    EXPECT_GE(elapsed, 9500u);
    EXPECT_LT(elapsed, 20000u);
    EXPECT_EQ(entriesSince(L"silent", mark).size(), 1u);
}

TEST_F(HttpClient, ProxyFromTheEnvironment) {
    const std::string proxy = "http://127.0.0.1:" + portOf(L"proxy");
    SetEnvironmentVariableW(L"HTTPS_PROXY", wide(proxy).c_str());

    // orvo-origin.test resolves nowhere but in the proxy, so only a tunnel reaches the origin.
    const std::string hidden = originOf(L"origin", "orvo-origin.test");
    const httpClient tunnelled = open(httpClientSettings{hidden});
    ASSERT_EQ(outcome(request(tunnelled, pathWith(kFile, {{"fill", "10"}}))), "ok");
    auto connects = entriesSince(L"proxy", proxyMark);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0]["method"], "CONNECT");
    EXPECT_EQ(connects[0]["target"], "orvo-origin.test:" + portOf(L"origin"));
    EXPECT_EQ(entriesSince(L"origin", originMark).size(), 1u);

    // NO_PROXY exempts the loopback origin: it is reached directly and the proxy sees nothing.
    SetEnvironmentVariableW(L"NO_PROXY", L"localhost, 127.0.0.1");
    ASSERT_EQ(outcome(request(client(), pathWith(kFile, {{"fill", "10"}}))), "ok");
    EXPECT_EQ(entriesSince(L"proxy", proxyMark).size(), 1u);
    EXPECT_EQ(entriesSince(L"origin", originMark).size(), 2u);

    // A proxy WinHTTP cannot use keeps the client from opening, with its reason, before any
    // connection.
    SetEnvironmentVariableW(L"NO_PROXY", nullptr);
    SetEnvironmentVariableW(L"HTTPS_PROXY", L"socks5://127.0.0.1:1080");
    EXPECT_EQ(outcome(httpClient::open(buildRole(), httpClientSettings{originOf(L"origin")})),
              "HTTPS_PROXY names a proxy of the scheme \"socks5\", which this installer cannot use; only http:// "
              "proxies are supported");
    EXPECT_EQ(entriesSince(L"origin", originMark).size(), 2u);
}

TEST_F(HttpClient, RefusesACertificateOutsideTheTrustStore) {
    const std::string origin = originOf(L"untrusted");
    const httpClient c = open(httpClientSettings{origin});
    const auto untrusted = request(c, kFile);
    ASSERT_FALSE(untrusted.ok());
    const std::string& message = untrusted.error().message;
    const std::string request = "GET " + origin + std::string(kFile) + ": ";
    ASSERT_TRUE(message.starts_with(request)) << message;
    // The untrusted authority when the check reports it, else the secure channel's failure.
    const std::string cause = message.substr(request.size());
    EXPECT_TRUE(cause == connectionFailureText(ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) ||
                cause == connectionFailureText(ERROR_WINHTTP_SECURE_FAILURE))
        << cause;
    EXPECT_TRUE(logOf(L"untrusted").empty());
}

// The rows that the publisher's origin check also runs (tests/tools/response_rules_test.py): the
// same responses, the same verdicts and messages, for this program's role.
TEST_F(HttpClient, JudgesTheSharedResponseTableAsTheOriginCheckDoes) {
    // The table's path is a Unix path fixed at build time. Wine maps the drive Z: to the host's
    // root by default, which makes the file reachable from a Windows program.
    std::wstring table = L"Z:" + wide(ORVO_RESPONSE_CASES);
    std::replace(table.begin(), table.end(), L'/', L'\\');
    const auto cases = nlohmann::json::parse(test::readFileBytes(table))["cases"];
    // An empty table would run no rows and pass without testing anything.
    ASSERT_FALSE(cases.empty());
    const std::string origin = originOf(L"origin");
    const httpClient c = client();
    for (const auto& row : cases) {
        SCOPED_TRACE(row["name"].get<std::string>());
        // The control file must be in place before the request, and each row replaces the previous
        // one. If it cannot be written the test stops, since later verdicts would belong to the
        // wrong response.
        ASSERT_TRUE(setControl(nlohmann::json{{"manifest", row["manifest"]}}.dump()));
        // Every row holds one expected text per role, under the role's own name.
        std::string want = row[std::string(roleText(buildRole()))];
        // The table cannot know the port of the test origin, so it holds a placeholder of 8
        // characters. Only its first occurrence is replaced.
        if (const std::size_t at = want.find("{origin}"); at != std::string::npos) want.replace(at, 8, origin);
        EXPECT_EQ(outcome(request(c, kManifest)), want);
    }
}

TEST_F(HttpClient, RefusesPathsThatAreNotPlainRequestTargets) {
    const httpClient c = client();
    // In turn: no leading slash, nothing at all, a blank that would end the target early, and a
    // line break that would add a header of the caller's choosing.
    for (const char* path : {"download/latest.yml", "", "/download/a b", "/download/a\r\nX-Injected: 1"})
        EXPECT_EQ(outcome(request(c, path)), "invalid request path") << path;
    // The refusal comes before anything is sent, so the origin's log gains no entry.
    EXPECT_TRUE(entriesSince(L"origin", originMark).empty());
}

TEST_F(HttpClient, GetManifestVerifiesTheSignedRelease) {
    // Without a signing key the release folder holds no manifest, and a failure here would say
    // nothing about the client.
    if (!test::fileExists(serverFolder(L"release") + L"\\latest.yml"))
        GTEST_SKIP() << "no test release key was configured, so no manifest was signed";
    // The clock is passed in as a function. The pinned key must match the one that signed the test
    // release.
    const auto release = getManifest(client(), pinnedKeyConstant, nowTimeStamp);
    ASSERT_TRUE(release.ok()) << release.error().message;
    EXPECT_EQ(release->version, "10.9.0");
    EXPECT_EQ(release->path, kInstallerName);
    EXPECT_EQ(release->size, 1048576);

    const auto entries = entriesSince(L"origin", originMark);
    ASSERT_EQ(entries.size(), 1u);
    const std::string path = entries[0]["path"];
    const std::string prefix = "/download/latest.yml?orvo_verify=";
    ASSERT_TRUE(path.starts_with(prefix)) << path;
    // Together with the digit check below, this fixes the form of the query: at least 19
    // characters after the prefix, and no other parameter behind them.
    EXPECT_GE(path.size(), prefix.size() + 19);  // nanoseconds since 1970: 19 digits for centuries
    EXPECT_EQ(path.find_first_not_of("0123456789", prefix.size()), std::string::npos) << path;
}

TEST_F(HttpClient, GetManifestReadsOneByteMoreThanAManifestHolds) {
    // The fault goes through the control file because getManifest builds its own path and leaves
    // no room for test parameters. 65,537 is one byte above the largest accepted manifest.
    ASSERT_TRUE(setControl(R"({"manifest": {"fill": 65537}})"));
    EXPECT_EQ(outcome(getManifest(client(), pinnedKeyConstant, nowTimeStamp)), "invalid manifest length");
    // 65,536 bytes pass the length check and fail later, on their content.
    ASSERT_TRUE(setControl(R"({"manifest": {"fill": 65536}})"));
    // Only the start is compared, since the name of the missing field follows.
    EXPECT_TRUE(outcome(getManifest(client(), pinnedKeyConstant, nowTimeStamp)).starts_with("missing signed field "));
    // The request's own errors pass unchanged.
    ASSERT_TRUE(setControl(R"({"manifest": {"status": 404, "text": "gone"}})"));
    EXPECT_EQ(outcome(getManifest(client(), pinnedKeyConstant, nowTimeStamp)), "Orvo release server returned HTTP 404");
}

// Every code WinHTTP defines, by the values of its own header, has a sentence of the table.
TEST(ConnectionFailureText, CoversEveryWinHttpCode) {
    for (const DWORD code : {ERROR_WINHTTP_OUT_OF_HANDLES, ERROR_WINHTTP_TIMEOUT, ERROR_WINHTTP_INTERNAL_ERROR,
                             ERROR_WINHTTP_INVALID_URL, ERROR_WINHTTP_UNRECOGNIZED_SCHEME,
                             ERROR_WINHTTP_NAME_NOT_RESOLVED, ERROR_WINHTTP_INVALID_OPTION,
                             ERROR_WINHTTP_OPTION_NOT_SETTABLE, ERROR_WINHTTP_SHUTDOWN, ERROR_WINHTTP_LOGIN_FAILURE,
                             ERROR_WINHTTP_OPERATION_CANCELLED, ERROR_WINHTTP_INCORRECT_HANDLE_TYPE,
                             ERROR_WINHTTP_INCORRECT_HANDLE_STATE, ERROR_WINHTTP_CANNOT_CONNECT,
                             ERROR_WINHTTP_CONNECTION_ERROR, ERROR_WINHTTP_RESEND_REQUEST,
                             ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, ERROR_WINHTTP_SECURE_CERT_CN_INVALID,
                             ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED, ERROR_WINHTTP_SECURE_INVALID_CA,
                             ERROR_WINHTTP_SECURE_CERT_REV_FAILED, ERROR_WINHTTP_CANNOT_CALL_BEFORE_OPEN,
                             ERROR_WINHTTP_CANNOT_CALL_BEFORE_SEND, ERROR_WINHTTP_CANNOT_CALL_AFTER_SEND,
                             ERROR_WINHTTP_CANNOT_CALL_AFTER_OPEN, ERROR_WINHTTP_HEADER_NOT_FOUND,
                             ERROR_WINHTTP_INVALID_SERVER_RESPONSE, ERROR_WINHTTP_INVALID_HEADER,
                             ERROR_WINHTTP_INVALID_QUERY_REQUEST, ERROR_WINHTTP_HEADER_ALREADY_EXISTS,
                             ERROR_WINHTTP_REDIRECT_FAILED, ERROR_WINHTTP_SECURE_CHANNEL_ERROR,
                             ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT, ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT,
                             ERROR_WINHTTP_SECURE_INVALID_CERT, ERROR_WINHTTP_SECURE_CERT_REVOKED,
                             ERROR_WINHTTP_NOT_INITIALIZED, ERROR_WINHTTP_SECURE_FAILURE,
                             ERROR_WINHTTP_UNHANDLED_SCRIPT_TYPE, ERROR_WINHTTP_SCRIPT_EXECUTION_ERROR,
                             ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR, ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE,
                             ERROR_WINHTTP_AUTODETECTION_FAILED, ERROR_WINHTTP_HEADER_COUNT_EXCEEDED,
                             ERROR_WINHTTP_HEADER_SIZE_OVERFLOW, ERROR_WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW,
                             ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW, ERROR_WINHTTP_CLIENT_CERT_NO_PRIVATE_KEY,
                             ERROR_WINHTTP_CLIENT_CERT_NO_ACCESS_PRIVATE_KEY,
                             ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED_PROXY, ERROR_WINHTTP_SECURE_FAILURE_PROXY,
                             ERROR_WINHTTP_HTTP_PROTOCOL_MISMATCH}) {
        const std::string text = connectionFailureText(code);
        // A text containing these words counts as the fallback for a code without its own
        // sentence. The check does not judge the wording of the sentences, so a code added to this
        // list needs a row in the table too.
        EXPECT_EQ(text.find("Windows error"), std::string::npos) << code << ": " << text;
    }
}

}  // namespace
}  // namespace orvo::win
