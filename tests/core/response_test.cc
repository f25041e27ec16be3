#include "response.h"

#include <gtest/gtest.h>

#include "protocol.h"
#include "server_text.h"

namespace orvo {
namespace {

std::string outcome(const Status& s) { return s.ok() ? "ok" : s.error().message; }

responseHead partial(const char* range, std::int64_t length) {
    return {.status = 206, .contentRange = range, .contentLength = length};
}

// One reading of the declared length for both clients: digits only, and none beside a transfer
// coding.
TEST(DeclaredContentLength, DigitsOnlyAndNoTransferCoding) {
    const struct {
        std::optional<std::string_view> length;
        std::optional<std::string_view> coding;
        std::int64_t declared;
    } cases[] = {
        {"1048576", std::nullopt, 1048576},
        {"0", std::nullopt, 0},
        {"007", "", 7},
        {"999999999999999999", std::nullopt, 999999999999999999},
        {"1000000000000000000", std::nullopt, -1},
        {"1048576", "chunked", -1},
        {"+5", std::nullopt, -1},
        {"-1", std::nullopt, -1},
        {" 5", std::nullopt, -1},
        {"5, 5", std::nullopt, -1},
        {"", std::nullopt, -1},
        {std::nullopt, std::nullopt, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.length.value_or("(none)")) + " / " + std::string(c.coding.value_or("(none)")));
        EXPECT_EQ(declaredContentLength(c.length, c.coding), c.declared);
    }
}

TEST(CompleteResponse, Table) {
    const std::string incomplete = "incomplete HTTP 206 response", invalid = "invalid HTTP 206 range",
                      encoding = "unexpected content encoding";
    const struct {
        responseHead head;
        std::string want;
    } cases[] = {
        {{.status = 200}, "ok"},
        {{.status = 200, .contentEncoding = ""}, "ok"},
        {{.status = 200, .contentEncoding = "identity"}, "ok"},
        {{.status = 200, .contentEncoding = "gzip"}, encoding},
        {{.status = 200, .contentEncoding = "Identity"}, encoding},
        {{.status = 404, .contentEncoding = "gzip"}, encoding},
        {{.status = 206, .contentEncoding = "br", .contentRange = "bytes 0-99/100", .contentLength = 100}, encoding},
        {partial("bytes 0-99/100", 100), "ok"},
        {partial("bytes 0-+099/+0100", 100), "ok"},
        {partial("bytes 0-0/1", 1), "ok"},
        {partial("bytes 0-9223372036854775806/9223372036854775807", INT64_MAX), "ok"},
        {partial("bytes 0-9223372036854775807/9223372036854775808", INT64_MAX), incomplete},
        {partial("bytes 0-98/100", 100), incomplete},
        {partial("bytes 1-99/100", 100), incomplete},
        {partial("bytes 0-99/*", 100), incomplete},
        {partial("bytes 0-99/100", -1), incomplete},
        {partial("bytes 0-99/100", 99), incomplete},
        {partial("bytes 0--1/0", 0), incomplete},
        {partial("bytes 0--2/-1", -1), incomplete},
        {partial("bytes 0-99/100 ", 100), incomplete},
        {partial("bytes 0-+-99/100", 100), incomplete},
        {partial("bytes 0-0x63/100", 100), incomplete},
        {partial("Bytes 0-99/100", 100), incomplete},
        {partial("bytes 0", 100), incomplete},
        {{.status = 206, .contentLength = 100}, incomplete},
        {partial("bytes 0-99", 100), invalid},
        {partial("bytes 0-99/100/7", 100), invalid},
        {partial("bytes 0-", 100), invalid},
        {{.status = 204}, "Orvo release server returned HTTP 204"},
        {{.status = 301}, "Orvo release server returned HTTP 301"},
        {{.status = 304}, "Orvo release server returned HTTP 304"},
        {{.status = 404}, "Orvo release server returned HTTP 404"},
        {{.status = 503}, "Orvo release server returned HTTP 503"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(completeResponse(c.head)), c.want)
            << c.head.status << " " << c.head.contentRange.value_or("(no range)") << " " << c.head.contentLength;
}

TEST(SetupPublication, GenerationMustBeExactlyThree) {
    for (auto value : {std::optional<std::string>(), std::optional<std::string>("2"),
                       std::optional<std::string>("03"), std::optional<std::string>("3 "),
                       std::optional<std::string>("")})
        EXPECT_EQ(outcome(checkSetupGeneration({.status = 200, .setupGeneration = value})),
                  "the release server did not confirm the integrated Orvo setup generation")
            << value.value_or("(missing)");
    EXPECT_TRUE(checkSetupGeneration({.status = 200, .setupGeneration = "3"}).ok());
}

TEST(SetupPublication, StateFromBody) {
    const std::string origin = "https://releases.example.net";
    const std::string pending =
        "the new Orvo setup is waiting for the publisher to finish publishing this release; please try again "
        "after the release is complete";
    const std::string retired = "this setup has been replaced; download the current Orvo installer from " + origin;
    const std::string pendingBody = R"({"code":"setup_migration_pending"})";
    const struct {
        std::string body;
        bool longer;
        std::string want;
    } cases[] = {
        {pendingBody, false, pending},
        {R"({"status":503,"code":"setup_generation_retired","detail":[1,{"code":2}]})", false, retired},
        {" \r\n\t{\"CoDe\" : \"setup_migration_pending\"}\n", false, pending},
        {R"({"c\u006fde":"setup_migration_pending"})", false, pending},
        {R"({"code":"x","CODE":"setup_generation_retired"})", false, retired},
        {R"({"code":"setup_migration_pending","Code":null})", false, pending},
        // Not a text code, wherever it stands, and the state is unknown.
        {R"({"code":5})", false, "ok"},
        {R"({"code":"setup_migration_pending","code":true})", false, "ok"},
        {R"({"code":{"code":"setup_migration_pending"}})", false, "ok"},
        {R"({"code":["setup_migration_pending"]})", false, "ok"},
        // Only the top-level object's own member counts.
        {R"({"error":{"code":"setup_migration_pending"}})", false, "ok"},
        {R"(["setup_migration_pending"])", false, "ok"},
        {R"([{"code":null},"setup_migration_pending"])", false, "ok"},
        {R"("setup_migration_pending")", false, "ok"},
        {R"({"code ":"setup_migration_pending"})", false, "ok"},
        {R"({"code":"Setup_migration_pending"})", false, "ok"},
        // What a stray member holds does not hide the code: invalid UTF-8, an escaped lone
        // surrogate or a number out of every range, in a value or a name, before or after it.
        {"{\"note\":\"\xff\xfe\",\"code\":\"setup_migration_pending\"}", false, pending},
        {"{\"\xc3\":[\"\xed\xa0\x80\"],\"code\":\"setup_migration_pending\"}", false, pending},
        {R"({"code":"setup_generation_retired","note":"\ud800 \udc00 \ud800\u0041"})", false, retired},
        {R"({"\udbff":{"a":[1e400,-1e400,123456789012345678901234567890]},"code":"setup_migration_pending"})",
         false, pending},
        {R"({"code":"setup_migration_pending","n":-0.5E-99999})", false, pending},
        {R"({"nested":)" + std::string(2000, '[') + std::string(2000, ']') + R"(,"code":"setup_migration_pending"})",
         false, pending},
        // The code itself is read the same way, and then matches nothing.
        {"{\"code\":\"setup_migration_pending\xff\"}", false, "ok"},
        {R"({"code":"setup_migration_pending\ud800"})", false, "ok"},
        {R"({"code":"\u0073etup_migration_pending"})", false, pending},
        // Leniency stops at the grammar.
        {R"({"note":"\q","code":"setup_migration_pending"})", false, "ok"},
        {R"({"note":"\u12","code":"setup_migration_pending"})", false, "ok"},
        {"{\"note\":\"a\tb\",\"code\":\"setup_migration_pending\"}", false, "ok"},
        {R"({"n":01,"code":"setup_migration_pending"})", false, "ok"},
        {R"({"n":1.,"code":"setup_migration_pending"})", false, "ok"},
        {R"({"n":[1,],"code":"setup_migration_pending"})", false, "ok"},
        {R"({"n":nul,"code":"setup_migration_pending"})", false, "ok"},
        {R"({"code":"setup_migration_pending",})", false, "ok"},
        {R"({"nested":)" + std::string(2000, '[') + std::string(1999, ']') + R"(,"code":"setup_migration_pending"})",
         false, "ok"},
        {"\xef\xbb\xbf" + pendingBody, false, "ok"},
        {pendingBody + " x", false, "ok"},
        {pendingBody + pendingBody, false, "ok"},
        {"<html>Service Unavailable</html>", false, "ok"},
        {"", false, "ok"},
        {pendingBody, true, "ok"},
        {pendingBody + std::string(kPublicationBodyLimit - pendingBody.size(), ' '), false, pending},
        {pendingBody + std::string(kPublicationBodyLimit + 1 - pendingBody.size(), ' '), false, "ok"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(publicationStateError(c.body, c.longer, origin)), c.want) << c.body.substr(0, 80);
}

// The order of the rules, and that the body is read only where a publication state may stand in
// it: a body the caller streams afterwards must be untouched.
TEST(ClientVerdict, OrderAndBodyReads) {
    const std::string origin = "https://releases.example.net";
    const std::string manifest = manifestPath(1);
    const std::string installer = installerPath("Orvo.exe");
    const std::string pendingBody = R"({"code":"setup_migration_pending"})";
    const std::string pending =
        "the new Orvo setup is waiting for the publisher to finish publishing this release; please try again "
        "after the release is complete";
    const std::string unconfirmed = "the release server did not confirm the integrated Orvo setup generation";
    const std::string redirected = "GET " + origin + "/download/moved.yml: unexpected redirect from Orvo release origin";
    const struct {
        const char* name;
        responseHead head;
        roleKind role;
        std::string path;
        std::string want;
        bool bodyRead;
    } cases[] = {
        {"redirect before the generation", {.status = 302, .location = "moved.yml"}, roleKind::setup, manifest,
         redirected, false},
        {"redirect of the installer", {.status = 308, .location = "/download/moved.yml"}, roleKind::updater, installer,
         redirected, false},
        {"redirect status without a location", {.status = 301, .location = ""}, roleKind::updater, manifest,
         "Orvo release server returned HTTP 301", false},
        {"generation before the encoding", {.status = 200, .contentEncoding = "gzip"}, roleKind::setup, manifest,
         unconfirmed, false},
        {"updater asks for no generation", {.status = 200}, roleKind::updater, manifest, "ok", false},
        {"installer of the setup", {.status = 200}, roleKind::setup, installer, "ok", false},
        {"unknown role as the updater", {.status = 503}, roleKind::unknown, manifest,
         "Orvo release server returned HTTP 503", false},
        {"publication state before the encoding", {.status = 503, .contentEncoding = "gzip"}, roleKind::setup,
         manifest, pending, true},
        {"no state: the status speaks", {.status = 410}, roleKind::setup, installer,
         "Orvo release server returned HTTP 410", false},
        {"the updater reads no state", {.status = 503}, roleKind::updater, manifest,
         "Orvo release server returned HTTP 503", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int reads = 0;
        const Status verdict = clientVerdict(c.head, c.role, origin, c.path, [&] {
            ++reads;
            return bodyStart{pendingBody, false};
        });
        EXPECT_EQ(outcome(verdict), c.want);
        EXPECT_EQ(reads, c.bodyRead ? 1 : 0);
    }
    // A body cut short is over the limit, and a target is shown as any server text is.
    EXPECT_EQ(outcome(clientVerdict({.status = 503}, roleKind::setup, origin, manifest,
                                    [&] { return bodyStart{pendingBody, true}; })),
              "Orvo release server returned HTTP 503");
    EXPECT_EQ(outcome(clientVerdict({.status = 307, .location = "/a\x1b[2Jb"}, roleKind::updater, origin, installer, {})),
              "GET " + serverTextForMessage(origin + "/a\x1b[2Jb") + ": unexpected redirect from Orvo release origin");
}

TEST(SetupPublication, OnlyManifestRequestsAndSetupRoleHeaders) {
    EXPECT_EQ(manifestPath(1700000000123456789), "/download/latest.yml?orvo_verify=1700000000123456789");
    EXPECT_TRUE(isManifestRequestPath(manifestPath(1)));
    EXPECT_TRUE(isManifestRequestPath("/download/latest.yml?"));
    for (const char* other : {"/download/latest.yml", "/download/Latest.yml?x", "/download/latest.ymlx?",
                              "/download/latest.yml.exe", "download/latest.yml?x"})
        EXPECT_FALSE(isManifestRequestPath(other)) << other;
    EXPECT_FALSE(isManifestRequestPath(installerPath("latest.yml")));

    auto names = [](roleKind role) {
        std::string joined;
        for (const requestHeader& h : requestHeadersFor(role)) joined += std::string(h.name) + "=" + std::string(h.value) + ";";
        return joined;
    };
    const std::string common = "X-Orvo-Update-Protocol=ed25519-v1;X-Orvo-Client-Platform=win32;X-Orvo-Client-Arch=x64;"
                               "X-Orvo-Client-Version=10.8.6;";
    const std::string tail = "Cache-Control=no-cache;Accept-Encoding=identity;";
    EXPECT_EQ(names(roleKind::setup), common + "X-Orvo-Setup-Generation=3;" + tail);
    EXPECT_EQ(names(roleKind::updater), common + tail);
    EXPECT_EQ(names(roleKind::unknown), common + tail);
}

}  // namespace
}  // namespace orvo
