/*
 * Checks a live release origin by sending it the clients' own requests and judging the answers by
 * the clients' own rules. runCheckOrigin turns arguments into a request, checkOrigin has
 * planChecks validate it, and checkOriginWith then runs the checks against one shared originClient
 * with one deadline. Verdicts go through a single checkReport, which fills the checkOriginResult
 * and passes each line to the reporter. An origin's fault becomes a failed line, while an error is
 * returned for a request that cannot be checked. The order matters: sizes, paths and digests for
 * the downloads come from the manifest, so they wait until its signature has been verified.
 */
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "arguments.h"
#include "base64.h"
#include "check_origin.h"
#include "commands.h"
#include "crypto.h"
#include "executable_options.h"
#include "local_files.h"
#include "manifest.h"
#include "origin_checks.h"
#include "origin_client.h"
#include "payload.h"
#include "protocol.h"
#include "response.h"
#include "text.h"
#include "time_stamp.h"
#include "utc_text.h"
#include "url.h"

namespace orvo::tool {
namespace {

// The defaults, limits and exit codes are written out here as text, so a change to
// kDefaultCheckSeconds, kDefaultWarnDays or the kExit constants needs the same change in this
// string.
constexpr std::string_view kHelp =
    "Usage:\n"
    "  orvo-release check-origin --pinned-key B64 [--ca-file PEM] [--setup-exe F] [--updater-exe F]\n"
    "                            [--warn-days N] [--connect HOST:PORT] [--timeout SECONDS]\n"
    "                            https://host[:port]\n"
    "\n"
    "Checks a live release origin the way the clients see it and prints one line per check. The\n"
    "whole run ends within SECONDS (default 120): a request still running then fails, named by its\n"
    "URL, and so does every request after it. With\n"
    "--connect, the connection goes to HOST:PORT while the origin's name stays in the TLS server\n"
    "name, the Host header and the certificate's check: the server behind a CDN is checked with\n"
    "the origin that the executables carry.\n"
    "  connection     TLS 1.2 or newer with a certificate valid for the host (--ca-file: trust\n"
    "                 that PEM file's CAs instead of the system's store)\n"
    "  manifest       fetched with the clients' exact headers, once as the updater and once as\n"
    "                 the setup window: no redirect, no content encoding, status 200, and for the\n"
    "                 setup window X-Orvo-Setup-Generation: 3\n"
    "  caching        the manifest carries Cache-Control: no-store\n"
    "  validators     the manifest carries no ETag and no Last-Modified\n"
    "  conditional requests\n"
    "                 the manifest asked for as a revalidating cache would (If-Modified-Since,\n"
    "                 If-None-Match) still comes with status 200 and whole\n"
    "  signature      the manifest passes the clients' own check with the pinned key B64\n"
    "  expiry         the days left before it expires; a warning under --warn-days (default 7)\n"
    "  installer      /download/<path>: the clients' response rules, the declared length and\n"
    "                 the SHA-512 as signed (streamed; a progress bar on a terminal)\n"
    "  pinned setup, pinned updater\n"
    "                 /download/orvo-setup-<sha256>.exe and orvo-updater-<sha256>.exe: served by\n"
    "                 the clients' response rules, with the SHA-256 the manifest pins, so that\n"
    "                 an installation can always fetch the updater the manifest pins\n"
    "  executables    with --setup-exe and --updater-exe, their SHA-256 as the manifest pins, and\n"
    "                 their build information: that role, this origin, and a pinned key under\n"
    "                 which the served manifest verifies\n"
    "  publication state\n"
    "                 a warning instead of the setup window's manifest line, when the origin\n"
    "                 gives the setup window a state on purpose (503 setup_migration_pending,\n"
    "                 410 setup_generation_retired)\n"
    "A proxy is taken from HTTPS_PROXY and NO_PROXY, as the clients do.\n"
    "\n"
    "Exit codes, as monitoring systems expect them:\n"
    "  0  every check holds\n"
    "  1  a warning (the manifest expires within --warn-days days; no declared installer length;\n"
    "     a publication state)\n"
    "  2  a check fails, or the origin cannot be reached\n"
    "  3  usage error\n";

constexpr int kExitWarning = 1;
constexpr int kExitCritical = 2;
constexpr int kExitUsageError = 3;
constexpr std::int64_t kSecondsPerDay = 86400;

// Keeps each check's line in the result and tells the reporter at once, so that a slow
// installer download does not hide what was already found.
class checkReport {
public:
    // Both arguments are kept as references, so the result and the reporter must outlive the
    // report. checkOriginWith meets this by making the report a local of its own.
    checkReport(checkOriginResult& result, const checkOriginReporter& reporter) : result_(result), reporter_(reporter) {}

    // The line is stored first, and the reporter gets a reference to the stored element. The next
    // add may reallocate the vector, so a reporter that wants to keep a line has to copy it.
    void add(checkVerdict v, std::string_view check, std::string_view detail) {
        result_.checks.push_back({v, std::string(check), std::string(detail)});
        // The reporter's functions are optional: checkOrigin defaults to an empty reporter, and
        // calling an empty std::function would throw.
        if (reporter_.line) reporter_.line(result_.checks.back());
    }
    // Turns a rule's Status into one line: okDetail when it holds, the error's own message when it
    // does not. A warning cannot come out of this path, so checks that can warn call add
    // themselves.
    void fromStatus(const Status& status, std::string_view check, std::string_view okDetail) {
        if (status.ok()) {
            add(checkVerdict::ok, check, okDetail);
        } else {
            add(checkVerdict::failed, check, status.error().message);
        }
    }

private:
    checkOriginResult& result_;
    const checkOriginReporter& reporter_;
};

// The request, checked before anything is asked of the origin.
struct checkPlan {
    // Used for the text of the connection line; the requests themselves are built from the
    // request's full origin.
    std::string host;
    pinnedPublicKey key;
    // Unset means that the connection goes to the origin's own host.
    std::optional<std::string> connectTo;
};

// Validates in a fixed order and returns the first fault found, without any network traffic. The
// numeric bounds are tested here as well as in readRequest, because release calls checkOrigin
// without going through the command's options.
Result<checkPlan> planChecks(const checkOriginRequest& request) {
    checkPlan plan;
    const auto parts = parseOrigin(request.origin);
    if (!parts.ok()) return parts.error();
    plan.host = parts->host;
    const auto key = pinnedKey(request.pinned);
    if (!key.ok()) return fail("invalid --pinned-key: " + key.error().message);
    plan.key = *key;
    if (request.caFile) {
        struct stat info {};
        // A missing file or a directory is refused here, so that a mistyped --ca-file is a usage
        // error and not a failed connection blamed on the origin.
        if (::stat(request.caFile->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return fail("--ca-file " + quoteForMessage(*request.caFile) + " is not a readable file");
    }
    if (request.connect) {
        auto address = connectAddress(*request.connect);
        if (!address.ok()) return address.error();
        plan.connectTo = std::move(*address);
    }
    // Zero is allowed: checkExpiry then warns when the time left is below 0 seconds, which means a
    // manifest that has already expired.
    if (request.warnDays < 0 || request.warnDays > kMaxWarnDays)
        return fail("--warn-days is from 0 to " + std::to_string(kMaxWarnDays) + ", the days a manifest can be valid");
    if (request.timeoutSeconds < 1 || request.timeoutSeconds > kMaxCheckSeconds)
        return fail("--timeout is from 1 to " + std::to_string(kMaxCheckSeconds) + " seconds");
    // A checkedExecutable starts out with roleKind::unknown, so this also catches a caller that
    // forgot to set the role. The later digest lookup needs one of these two roles.
    for (const checkedExecutable& executable : request.executables)
        if (executable.role != roleKind::setup && executable.role != roleKind::updater)
            return fail("an executable to check has no role: only the setup and the updater are pinned");
    return plan;
}

// Text of the server's, made safe for one line and cut to a readable length.
std::string shown(std::string_view text) {
    // The limit counts the server's bytes before quoting. A text of 200 bytes is shown whole; one
    // of 250 gives its first 200 followed by three dots.
    constexpr std::size_t kMost = 200;
    if (text.size() <= kMost) return quoteForMessage(text);
    // The text is cut before it is quoted, so whatever quoteForMessage adds stays complete and the
    // dots stand outside it.
    return quoteForMessage(text.substr(0, kMost)) + "...";
}

// The clients' own verdict on a response that the role got for `path`; `body` is what was read
// of it, for a publication state.
Status clientRules(const originResponse& response, roleKind role, std::string_view origin, std::string_view path,
                   std::string_view body) {
    // The body is handed over as a callable, so the copy is made when clientVerdict asks for it.
    // bodyCutShort goes along to tell it whether the text is just the start of what the server
    // sent.
    return clientVerdict(response.head, role, origin, path,
                         [&] { return bodyStart{std::string(body), response.bodyCutShort}; });
}

// Whether one of the Cache-Control headers holds the directive no-store.
bool forbidsStoring(const std::vector<std::string>& values) {
    // Walks each header's comma-separated list. For "private, No-Store" the first pass takes
    // "private" and leaves " No-Store"; the second finds no comma, trims the space and matches
    // without regard to case. The whole directive is compared, so a longer word that merely
    // contains no-store does not count.
    for (const std::string& value : values) {
        std::string_view rest = value;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string_view directive = text::trimAscii(rest.substr(0, comma));
            // The last directive needs its own case: npos + 1 wraps to 0, so substr would return
            // the same text again and the loop would not end.
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            if (text::equalAsciiFold(directive, "no-store")) return true;
        }
    }
    return false;
}

// Shows repeated headers as one list: "no-cache" and "no-store" become "no-cache, no-store".
std::string joined(const std::vector<std::string>& values) {
    std::string out;
    for (const std::string& value : values) out += (out.empty() ? "" : ", ") + value;
    return out;
}

// One answer with the body that was read. The body can be one byte over kMaxManifestBytes, which
// marks a manifest that is too large.
struct fetchedManifest {
    originResponse response;
    std::string body;
};

// The manifest as one role asks for it: the clients' path with a fresh time stamp and the
// role's headers; at most one byte more than a manifest may hold, as the clients read it.
Result<fetchedManifest> fetchManifest(const originClient& client, roleKind role, const wallClock& clock,
                                      std::string& path) {
    // The path is written to the caller's variable before the request goes out, because the caller
    // needs the exact path, time stamp included, for clientRules afterwards.
    path = manifestPath(clock().unixNanoseconds);
    fetchedManifest manifest;
    const auto response = client.get(path, requestHeadersFor(role),
                                      [&manifest](std::span<const std::uint8_t> chunk) {
                                          // Cannot wrap below zero, since each append is capped by
                                          // the room left and the body therefore stops at the
                                          // limit plus one. With 10 bytes left to the limit and a
                                          // chunk of 100, room is 11: the body ends one byte over
                                          // and the callback returns false.
                                          const std::size_t room = kMaxManifestBytes + 1 - manifest.body.size();
                                          manifest.body.append(reinterpret_cast<const char*>(chunk.data()),
                                                               std::min(room, chunk.size()));
                                          return manifest.body.size() <= kMaxManifestBytes;
                                      },
                                      false);
    // An error here means that no usable response came back. The HTTP status is not judged in this
    // function; the callers pass the response to clientRules.
    if (!response.ok()) return response.error();
    manifest.response = *response;
    return manifest;
}

void checkExpiry(checkReport& report, const signedRelease& release, std::int64_t now, std::int64_t warnDays) {
    const std::int64_t left = release.expiresAt - now;
    char days[32];
    std::snprintf(days, sizeof days, "%.1f", static_cast<double>(left) / kSecondsPerDay);
    std::string detail = "expires at " + utcText(release.expiresAt) + ", in " + days + " days";
    if (left < warnDays * kSecondsPerDay) {
        report.add(checkVerdict::warning, "expiry",
                   detail + ", less than the " + std::to_string(warnDays) + " days of --warn-days: sign and publish a fresh manifest");
    } else {
        report.add(checkVerdict::ok, "expiry", detail);
    }
}

// Hashes the download while it streams, so the installer is not held in memory. The faults are
// tested from the outside in: transport, response rules, declared length, received length, digest.
// An error page is thus reported by its status and not as a digest mismatch. The first fault ends
// the check with one line.
void checkInstaller(checkReport& report, const originClient& client, const signedRelease& release, const progressSink& progress) {
    const std::string path = installerPath(release.path);
    const std::string check = "installer " + path;
    crypto::Sha512 digest;
    std::int64_t received = 0;
    // At most one byte more than signed, as the clients read it.
    const auto response = client.get(path, requestHeadersFor(roleKind::updater),
                                     [&](std::span<const std::uint8_t> chunk) {
                                         // Leaves room for one byte beyond the signed size, enough
                                         // to tell a longer file from an exact one. With 1000
                                         // bytes signed, 990 received and a chunk of 64, room is
                                         // 11, received becomes 1001 and the callback returns
                                         // false.
                                         const auto room = static_cast<std::size_t>(release.size + 1 - received);
                                         const auto taken = chunk.first(std::min(room, chunk.size()));
                                         digest.update(taken);
                                         received += static_cast<std::int64_t>(taken.size());
                                         return received <= release.size;
                                     },
                                     progress);
    if (!response.ok()) return report.add(checkVerdict::failed, check, response.error().message);
    // No body is passed along, since the bytes went into the digest and were not kept.
    if (auto rules = clientRules(*response, roleKind::updater, client.origin(), path, {}); !rules.ok())
        return report.add(checkVerdict::failed, check, rules.error().message);
    if (auto declared = checkDeclaredLength(response->head.contentLength, release); !declared.ok())
        return report.add(checkVerdict::failed, check,
                          declared.error().message + " (Content-Length " + std::to_string(response->head.contentLength) +
                              ", signed " + std::to_string(release.size) + ")");
    if (auto length = checkCopiedLength(received, release); !length.ok())
        return report.add(checkVerdict::failed, check, length.error().message);
    // The signed digest is text and must decode to exactly 64 bytes; if it does not, the check
    // fails with the same message as a mismatch.
    const auto expected = decodeFixed(release.sha512, 64);
    if (!expected.ok() || !crypto::constantTimeEqual(digest.finish(), *expected))
        return report.add(checkVerdict::failed, check, "installer SHA-512 verification failed: the origin serves another file than was signed");
    const std::string detail = std::to_string(release.size) + " bytes and SHA-512 as signed";
    // A negative contentLength stands for a missing header. The file is already proved by its size
    // and digest at this point, so this is a warning and not a failure.
    if (response->head.contentLength < 0)
        return report.add(checkVerdict::warning, check, detail + ", but no Content-Length is declared");
    report.add(checkVerdict::ok, check, detail + ", HTTP " + std::to_string(response->head.status));
}

// Shared by the digest line and the build information line, so both name the same executable in
// the same way.
std::string executableLabel(const checkedExecutable& executable) {
    return std::string(roleText(executable.role)) + " executable " + quoteForMessage(executable.shownAs);
}

// Works on the bytes in the request and asks nothing of the origin. A mismatch shows both digests,
// so the reader can tell which build was passed in.
void checkExecutable(checkReport& report, const checkedExecutable& executable, const signedRelease& release) {
    const std::string role(roleText(executable.role));
    const std::string actual = crypto::hexLower(crypto::sha256(crypto::bytesOf(executable.bytes)));
    if (auto matches = checkSelfDigest(actual, release, executable.role); !matches.ok())
        return report.add(checkVerdict::failed, executableLabel(executable),
                          matches.error().message + " (SHA-256 " + actual + ", pinned " +
                              std::string(expectedSelfDigest(release, executable.role)) + ")");
    report.add(checkVerdict::ok, executableLabel(executable), "SHA-256 as the manifest pins for the " + role + " role");
}

// The executable the manifest pins for `role`, fetched by its digest's name as an installation
// whose own one differs fetches it, and proved by that digest.
void checkPinnedExecutable(checkReport& report, const originClient& client, const signedRelease& release, roleKind role) {
    const std::string pinned(expectedSelfDigest(release, role));
    const std::string path = pinnedExecutablePath(role, pinned);
    const std::string check = "pinned " + std::string(roleText(role)) + " " + path;
    crypto::Sha256 digest;
    std::int64_t received = 0;
    // The updater's headers are sent for both roles, the pinned setup included, and clientRules
    // below judges the answer as the updater too.
    const auto response = client.get(path, requestHeadersFor(roleKind::updater),
                                     [&](std::span<const std::uint8_t> chunk) {
                                         // The manifest gives no size to this check, so the
                                         // general limit for executables bounds the download,
                                         // again with one byte to spare to notice a longer file.
                                         const auto room = static_cast<std::size_t>(kMaxExecutableBytes + 1 - received);
                                         const auto taken = chunk.first(std::min(room, chunk.size()));
                                         digest.update(taken);
                                         received += static_cast<std::int64_t>(taken.size());
                                         return received <= kMaxExecutableBytes;
                                     },
                                     progressSink());
    // Added to the faults where the origin answered but does not serve the pinned file, to tell
    // the operator what follows from it and how to mend it.
    const std::string stranded = "; an installation whose updater differs cannot fetch the one the manifest pins: "
                                 "publish the signed executables with the release";
    if (!response.ok()) return report.add(checkVerdict::failed, check, response.error().message);
    if (auto rules = clientRules(*response, roleKind::updater, client.origin(), path, {}); !rules.ok())
        return report.add(checkVerdict::failed, check, rules.error().message + stranded);
    // Has to come before the length and digest tests: past the limit, received and digest cover
    // just the first part of the file, and either test would report a misleading fault.
    if (received > kMaxExecutableBytes)
        return report.add(checkVerdict::failed, check, "more than 64 MiB; " + std::string(kExecutableLimitNote));
    // A missing Content-Length is accepted here without a warning, unlike for the installer,
    // because the digest decides.
    if (response->head.contentLength >= 0 && response->head.contentLength != received)
        return report.add(checkVerdict::failed, check,
                          "declares " + std::to_string(response->head.contentLength) + " bytes and sent " +
                              std::to_string(received));
    const std::string actual = crypto::hexLower(digest.finish());
    // Both sides are compared as text, so the pinned digest has to be lower-case hex like the
    // computed one.
    if (actual != pinned)
        return report.add(checkVerdict::failed, check,
                          "SHA-256 " + actual + ": the origin serves another file under the pinned name" + stranded);
    report.add(checkVerdict::ok, check, std::to_string(received) + " bytes, SHA-256 as the manifest pins");
}

// Adds its lines to the result and returns nothing; an early return means that the remaining
// checks have nothing to work on. Three things end it: no answer to the updater's request, an
// updater response that breaks the rules, and a manifest that fails verification.
void checkOriginWith(const toolContext& context, const checkOriginRequest& request, const checkPlan& plan,
                     const checkOriginReporter& reporter, checkOriginResult& result) {
    checkReport report(result, reporter);
    originClient client(request.origin, request.caFile, plan.connectTo);
    // The deadline is set once, before the first request, and belongs to the client that every
    // step shares. If the manifests take 10 of 120 seconds, 110 remain for everything after them.
    // The steady clock keeps a change of the system time from moving it.
    client.limitTo(std::chrono::steady_clock::now() + std::chrono::seconds(request.timeoutSeconds),
                   "the check's time limit of " + std::to_string(request.timeoutSeconds) + " seconds ran out (--timeout)");

    std::string updaterPath;
    const auto updater = fetchManifest(client, roleKind::updater, context.clock, updaterPath);
    // Any failure to get a response is reported under "connection", and the run stops there
    // because the later requests go to the same server.
    if (!updater.ok()) return report.add(checkVerdict::failed, "connection", updater.error().message);
    report.add(checkVerdict::ok, "connection",
               "TLS 1.2 or newer, certificate valid for " + plan.host + ", " + updater->response.httpVersion +
                   (plan.connectTo ? ", through " + *plan.connectTo : std::string()));
    const Status updaterRules = clientRules(updater->response, roleKind::updater, request.origin, updaterPath, updater->body);
    report.fromStatus(updaterRules, "manifest as the updater", "HTTP 200, no redirect, no content encoding");

    std::string setupPath;
    const auto setup = fetchManifest(client, roleKind::setup, context.clock, setupPath);
    // A failed setup request becomes a Status, so it is reported as that line's fault and the
    // checks based on the updater's response still run.
    const Status setupRules = setup.ok() ? clientRules(setup->response, roleKind::setup, request.origin, setupPath, setup->body)
                                         : Status(setup.error());
    // Exactly one of the two lines is written: a deliberate publication state is a warning, and
    // anything else is judged as an ordinary manifest response.
    if (const auto state = setup.ok() ? publicationStateNote(setup->response, setupRules) : std::nullopt) {
        report.add(checkVerdict::warning, "publication state", *state);
    } else {
        report.fromStatus(setupRules, "manifest as the setup window",
                          "HTTP 200, no redirect, no content encoding, " + std::string(kSetupGenerationHeader) + ": " +
                              std::string(kSetupGeneration));
    }

    // Everything below reads the updater's headers and body, which mean nothing when the response
    // itself was refused. The return comes after the setup window's check so that both roles are
    // reported first.
    if (!updaterRules.ok()) return;
    const auto& cacheControl = updater->response.cacheControl;
    if (forbidsStoring(cacheControl)) {
        report.add(checkVerdict::ok, "caching", "Cache-Control: " + shown(joined(cacheControl)));
    } else {
        report.add(checkVerdict::failed, "caching",
                   "the manifest may be kept by caches (" +
                       (cacheControl.empty() ? std::string("no Cache-Control header") : "Cache-Control: " + shown(joined(cacheControl))) +
                       "); the origin must send Cache-Control: no-store");
    }
    report.fromStatus(checkNoValidators(updater->response), "validators", "no ETag, no Last-Modified on the manifest");
    // Sends further requests through the same client, so they count against the deadline, and
    // compares their answers with the updater's manifest.
    report.fromStatus(checkConditionalRequests(client, updater->response, updater->body, context.clock), "conditional requests",
                      "HTTP 200 with the whole manifest, as to any other request");

    // Taken once, so that both signature checks and the expiry line judge the manifest at the same
    // moment.
    const std::int64_t now = context.nowUnixSeconds();
    const auto release = verifyManifest(crypto::bytesOf(updater->body), now, plan.key.publicKey, plan.key.keyId);
    if (!release.ok()) {
        // The clients' own message, whole.
        return report.add(checkVerdict::failed, "signature", release.error().message);
    }
    // Equal bodies need no second verification. Different ones are not a fault in themselves, but
    // the setup window's copy must then verify as well. A setup response that already failed its
    // rules is skipped, because its own line reports that.
    if (setup.ok() && setupRules.ok() && setup->body != updater->body) {
        const auto other = verifyManifest(crypto::bytesOf(setup->body), now, plan.key.publicKey, plan.key.keyId);
        if (!other.ok()) return report.add(checkVerdict::failed, "signature", "as the setup window got it: " + other.error().message);
    }
    // Set after both copies have passed, so a caller that finds a release here knows that it was
    // verified. The later checks can still fail with it set.
    result.release = *release;
    report.add(checkVerdict::ok, "signature",
               "release " + release->version + ", key id " + release->keyId + ", accepted as the clients check it");
    checkExpiry(report, *release, now, request.warnDays);

    checkInstaller(report, client, *release, reporter.progress ? progressSink(reporter.progress) : progressSink());
    for (const roleKind role : {roleKind::setup, roleKind::updater}) checkPinnedExecutable(report, client, *release, role);
    // Each executable gets two lines: its build information is examined even when the digest did
    // not match, which helps to see what the file really is.
    for (const checkedExecutable& executable : request.executables) {
        checkExecutable(report, executable, *release);
        const std::string role(roleText(executable.role));
        report.fromStatus(checkBuildInformation(executable.role, crypto::bytesOf(executable.bytes), request.origin, plan.key),
                          executableLabel(executable) + " build information",
                          "the " + role + " role, this origin, a pinned key under which the manifest verifies");
    }
}

// The labels are indexed by the verdict's value, so their order must follow checkVerdict. Each is
// padded to eight characters to line up the check names.
std::string lineOf(const originCheck& check) {
    static constexpr std::string_view kLabels[] = {"OK      ", "WARNING ", "FAILED  "};
    return std::string(kLabels[static_cast<int>(check.verdict)]) + check.check + ": " + check.detail + "\n";
}

// The command's request: the options as they came, and each executable read once.
Result<checkOriginRequest> readRequest(const parsedArguments& parsed) {
    checkOriginRequest request;
    // Tested first because front() on an empty list is undefined.
    if (parsed.positionals.empty()) return fail("missing the release origin, https://host[:port]");
    request.origin = parsed.positionals.front();
    const auto constant = requiredOption(parsed, "--pinned-key");
    if (!constant.ok()) return constant.error();
    request.pinned = *constant;
    request.caFile = parsed.option("--ca-file");
    request.connect = parsed.option("--connect");
    const auto warnDays = optionalNumberUpTo(parsed, "--warn-days", "days", kMaxWarnDays, "a manifest is valid for at most 90 days");
    if (!warnDays.ok()) return warnDays.error();
    request.warnDays = warnDays->value_or(kDefaultWarnDays);
    const auto timeout = optionalNumberUpTo(parsed, "--timeout", "seconds", kMaxCheckSeconds, "a day");
    if (!timeout.ok()) return timeout.error();
    request.timeoutSeconds = timeout->value_or(kDefaultCheckSeconds);
    // optionalNumberUpTo is given an upper bound, so zero is refused here with a message of its
    // own.
    if (request.timeoutSeconds == 0) return fail("--timeout needs at least 1 second");
    const auto executables = readExecutableOptions(parsed);
    if (!executables.ok()) return executables.error();
    // The bytes travel in the request, so the digest and the build information are judged on the
    // same content even if the file changes during the run.
    for (const executableOption& executable : *executables)
        request.executables.push_back({executable.role, executable.file, executable.bytes});
    return request;
}

}  // namespace

// Relies on checkVerdict being declared from mild to severe, since std::max compares the
// underlying values. Without any checks the answer is ok.
checkVerdict checkOriginResult::worst() const {
    checkVerdict worst = checkVerdict::ok;
    for (const originCheck& check : checks) worst = std::max(worst, check.verdict);
    return worst;
}

int checkOriginResult::count(checkVerdict verdict) const {
    return static_cast<int>(std::count_if(checks.begin(), checks.end(), [verdict](const originCheck& c) { return c.verdict == verdict; }));
}

Result<checkOriginResult> checkOrigin(const toolContext& context, const checkOriginRequest& request,
                                      const checkOriginReporter& reporter) {
    const auto plan = planChecks(request);
    // This is the one place where checkOrigin returns an error; once the plan stands, what goes
    // wrong is found in the result's lines.
    if (!plan.ok()) return plan.error();
    checkOriginResult result;
    checkOriginWith(context, request, *plan, reporter, result);
    return result;
}

outcome runCheckOrigin(const toolContext& context, std::span<const std::string> args) {
    static constexpr std::string_view kOptions[] = {"--pinned-key", "--ca-file", "--setup-exe", "--updater-exe", "--warn-days",
                                                    "--connect", "--timeout"};
    const auto parsed = parseArguments(args, kOptions, 1);
    if (!parsed.ok()) return prefixedError(kExitUsageError, parsed.error().message);
    // Help is answered before readRequest, so --help works without an origin or a key.
    if (parsed->help) return success(std::string(kHelp));
    const auto request = readRequest(*parsed);
    if (!request.ok()) return prefixedError(kExitUsageError, request.error().message);

    checkOriginReporter reporter;
    // Lines are printed as they are decided, which is why result.out below holds just the summary.
    // Without the flush, output to a pipe would stay in the buffer during a long download.
    reporter.line = [](const originCheck& check) {
        std::fputs(lineOf(check).c_str(), stdout);
        std::fflush(stdout);
    };
    reporter.progress = terminalProgressBar();
    const auto checked = checkOrigin(context, *request, reporter);
    // A request that cannot be checked exits with 3 and not 2, so that monitoring can tell a wrong
    // call from a broken origin.
    if (!checked.ok()) return prefixedError(kExitUsageError, checked.error().message);
    outcome result;
    // The worst verdict alone picks the exit code and the summary: one failure and two warnings
    // give exit code 2 and "1 check(s) failed", with the warnings visible in their own lines.
    switch (checked->worst()) {
        case checkVerdict::failed:
            result.exitCode = kExitCritical;
            result.out = "result: CRITICAL, " + std::to_string(checked->count(checkVerdict::failed)) + " check(s) failed\n";
            break;
        case checkVerdict::warning:
            result.exitCode = kExitWarning;
            result.out = "result: WARNING, " + std::to_string(checked->count(checkVerdict::warning)) + " warning(s)\n";
            break;
        case checkVerdict::ok: result.out = "result: OK\n"; break;
    }
    return result;
}

}  // namespace orvo::tool
