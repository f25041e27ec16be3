/*
 * Checks how an origin serves its manifest, and whether an executable was built for that origin
 * and key. checkNoValidators and checkConditionalRequests meet the same danger, a 304 in place of
 * the manifest, from two sides: the first inspects the headers of a response already received, the
 * second uses that response to ask again as a cache would and expects the same bytes. The other
 * two functions put a publication state into words and hand an executable's build information to
 * the shared rule.
 */
#include "origin_checks.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <vector>

#include "arguments.h"
#include "build_agreement.h"
#include "crypto.h"
#include "installer_role.h"
#include "local_files.h"
#include "manifest.h"
#include "protocol.h"
#include "response.h"
#include "text.h"
#include "time_stamp.h"
#include "url.h"
#include "windows_executable.h"

namespace orvo::tool {
namespace {

// The first value of a response header, by name in any letter case.
std::optional<std::string> headerValue(const originResponse& response, std::string_view name) {
    // A header with an empty value still counts as present; only a missing one gives nothing.
    for (const auto& [field, value] : response.headers)
        if (text::equalAsciiFold(field, name)) return value;
    return std::nullopt;
}

// A header of the server's, as one line of a message: quoted, and cut to a readable length.
std::string shownHeader(std::string_view name, std::string_view value) {
    constexpr std::size_t kMost = 100;
    // Cut before quoting, with the dots outside the quotes so that they do not pass for part of
    // the value: 100 bytes are shown whole, 101 lose the last one.
    return std::string(name) + " " + quoteForMessage(value.substr(0, kMost)) + (value.size() > kMost ? "..." : "");
}

// A time as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), the same in every locale.
std::string httpDate(std::int64_t unixSeconds) {
    // The names are spelled out because strftime would take them from the current locale.
    static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = static_cast<std::time_t>(unixSeconds);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[40];
    // tm_mon counts from 0 and tm_year from 1900: for November 1994 they are 10 and 94, which
    // print as "Nov" and "1994".
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                  kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

}  // namespace

Status checkNoValidators(const originResponse& manifest) {
    // Both headers are collected before failing, so one message names everything the server has to
    // stop sending.
    std::vector<std::string> found;
    for (const std::string_view name : {"ETag", "Last-Modified"})
        if (const auto value = headerValue(manifest, name)) found.push_back(shownHeader(name, *value));
    if (found.empty()) return Status::success();
    std::string listed;
    for (const std::string& one : found) listed += (listed.empty() ? "" : " and ") + one;
    return fail("the manifest carries " + listed +
                ", with which a cache revalidates and may get 304 instead of the current manifest; the origin must "
                "send neither");
}

Status checkConditionalRequests(const originClient& client, const originResponse& manifest, std::string_view body,
                                const wallClock& clock) {
    struct condition {
        std::string_view name;
        std::string value;
    };
    // The dates a cache would have: the manifest's own, or the server's clock, which never
    // lies before the file's.
    const auto since = headerValue(manifest, "Last-Modified");
    const auto date = headerValue(manifest, "Date");
    // This condition is sent in any case, with the best date at hand; If-None-Match joins it only
    // when there is an ETag to repeat. So the loop makes one or two requests.
    std::vector<condition> conditions{{"If-Modified-Since", since ? *since : date ? *date : httpDate(unixSeconds(clock()))}};
    if (const auto etag = headerValue(manifest, "ETag")) conditions.push_back({"If-None-Match", *etag});

    for (const condition& one : conditions) {
        // Built afresh from the clock for each request, not reused from the one before.
        const std::string path = manifestPath(clock().unixNanoseconds);
        std::vector<requestHeader> headers = requestHeadersFor(roleKind::updater);
        headers.push_back({one.name, one.value});
        std::string received;
        const auto response = client.get(path, headers,
                                         [&received](std::span<const std::uint8_t> chunk) {
                                             // Keeps at most one byte beyond the limit, enough to
                                             // tell an oversized body from one that just fits.
                                             // With 10 bytes left to the limit the room is 11, so
                                             // a chunk of 500 adds 11; after that the room is 0
                                             // and cannot wrap below it.
                                             const std::size_t room = kMaxManifestBytes + 1 - received.size();
                                             received.append(reinterpret_cast<const char*>(chunk.data()),
                                                             std::min(room, chunk.size()));
                                             return received.size() <= kMaxManifestBytes;
                                         },
                                         false);
        const std::string asked = "asked with " + shownHeader(std::string(one.name) + ":", one.value);
        if (!response.ok()) return fail(asked + ": " + response.error().message);
        if (auto complete = completeResponse(response->head); !complete.ok())
            return fail(asked + ": " + complete.error().message +
                        "; a cache that revalidates would get no manifest: the origin must answer every request for it "
                        "with 200 and the whole file");
        // A 200 is not enough, the bytes must be equal too. A manifest replaced since `body` was
        // fetched therefore fails here as well.
        if (received != body)
            return fail(asked + ": HTTP 200 with " + std::to_string(received.size()) + " bytes, not the " +
                        std::to_string(body.size()) + " bytes of the manifest");
    }
    return Status::success();
}

std::optional<std::string> publicationStateNote(const originResponse& response, const Status& verdict) {
    if (verdict.ok()) return std::nullopt;
    // The codes as the server sends them, for the publisher who set one.
    std::string_view code;
    // Only these two kinds of error are publication states; any other failure gets no note.
    if (verdict.error().kind == errorKind::setupMigrationPending) code = "setup_migration_pending";
    else if (verdict.error().kind == errorKind::setupRetired) code = "setup_generation_retired";
    else return std::nullopt;
    return std::string(code) + ", HTTP " + std::to_string(response.head.status) +
           " to the setup window, which shows: " + verdict.error().message;
}

Status checkBuildInformation(roleKind role, std::span<const std::uint8_t> executable, std::string_view origin,
                             const pinnedPublicKey& key) {
    const auto info = readBuildInformation(executable, "it");
    if (!info.ok()) return info.error();
    // The two source texts go into the messages, so that a mismatch names what the build was
    // compared with.
    return checkBuildAgreement(*info, "it", {role, std::string(origin), "the checked origin", key, "--pinned-key"});
}

}  // namespace orvo::tool
