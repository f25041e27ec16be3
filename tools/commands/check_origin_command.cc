/*
 * Judges a live release origin by fetching from it as the clients do and printing one verdict per
 * line. runCheckOrigin() turns the arguments into a checkRequest, fetches the manifest for each
 * role, verifies it, and lets the verified release drive the expiry, installer and executable
 * checks. The results go through one checkReport, whose worst verdict becomes the exit code. The
 * order matters: a check that needs an earlier result runs after it, and a failed connection,
 * updater manifest or signature ends the run because the later checks would have no basis.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "arguments.h"
#include "base64.h"
#include "commands.h"
#include "local_files.h"
#include "manifest.h"
#include "origin_checks.h"
#include "origin_client.h"
#include "payload.h"
#include "protocol.h"
#include "response.h"
#include "text.h"
#include "time_stamp.h"
#include "url.h"

namespace orvo::tool {
namespace {

constexpr std::string_view kHelp =
    "Usage:\n"
    "  orvo-release check-origin --pinned-key B64 [--ca-file PEM] [--setup-exe F] [--updater-exe F]\n"
    "                            [--warn-days N] [--connect HOST:PORT] https://host[:port]\n"
    "\n"
    "Checks a live release origin the way the clients see it and prints one line per check. With\n"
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

// The numbers are repeated in the text of kHelp, as is the default of 7 days, so a change here has
// to be made there too.
constexpr int kExitWarning = 1;
constexpr int kExitCritical = 2;
constexpr int kExitUsageError = 3;
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kDefaultWarnDays = 7;

// Ordered from best to worst: the value indexes kLabels and is compared by std::max, so a new
// verdict needs its place in both.
enum class verdict { ok, warning, failed };

// Prints each check's line as soon as it is decided, so that a slow installer download does not
// hide what was already found, and keeps the worst verdict for the exit code.
class checkReport {
public:
    void add(verdict v, std::string_view check, std::string_view detail) {
        static constexpr std::string_view kLabels[] = {"OK      ", "WARNING ", "FAILED  "};
        std::string line(kLabels[static_cast<int>(v)]);
        line += check;
        line += ": ";
        line += detail;
        line += '\n';
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
        worst_ = std::max(worst_, v);
        if (v == verdict::failed) ++failed_;
        if (v == verdict::warning) ++warnings_;
    }
    // A Status knows no middle ground: an error becomes FAILED, so warnings are added through
    // add() directly.
    void fromStatus(const Status& status, std::string_view check, std::string_view okDetail) {
        if (status.ok()) {
            add(verdict::ok, check, okDetail);
        } else {
            add(verdict::failed, check, status.error().message);
        }
    }
    bool anyFailed() const { return worst_ == verdict::failed; }

    // Returns just the closing line, as the others are already printed. One failure outweighs any
    // number of warnings: with one failed check and two warnings the exit code is 2 and the line
    // counts the failure alone.
    outcome finish() const {
        outcome result;
        if (worst_ == verdict::failed) {
            result.exitCode = kExitCritical;
            result.out = "result: CRITICAL, " + std::to_string(failed_) + " check(s) failed\n";
        } else if (worst_ == verdict::warning) {
            result.exitCode = kExitWarning;
            result.out = "result: WARNING, " + std::to_string(warnings_) + " warning(s)\n";
        } else {
            result.out = "result: OK\n";
        }
        return result;
    }

private:
    verdict worst_ = verdict::ok;
    int failed_ = 0;
    int warnings_ = 0;
};

// The command line after parsing. An absent option stays empty: no caFile means the system's
// certificate store, no connectTo means the origin's own address, and no executable means that its
// checks are skipped.
struct checkRequest {
    std::string origin;
    std::string host;
    pinnedPublicKey key;
    std::optional<std::string> caFile;
    std::optional<std::string> connectTo;
    std::optional<std::string> setupExe;
    std::optional<std::string> updaterExe;
    std::int64_t warnDays = kDefaultWarnDays;
};

Result<checkRequest> readRequest(const parsedArguments& parsed) {
    checkRequest request;
    if (parsed.positionals.empty()) return fail("missing the release origin, https://host[:port]");
    request.origin = parsed.positionals.front();
    const auto parts = parseOrigin(request.origin);
    if (!parts.ok()) return parts.error();
    request.host = parts->host;
    const auto constant = requiredOption(parsed, "--pinned-key");
    if (!constant.ok()) return constant.error();
    const auto key = pinnedKey(*constant);
    if (!key.ok()) return fail("invalid --pinned-key: " + key.error().message);
    request.key = *key;
    request.caFile = parsed.option("--ca-file");
    if (request.caFile) {
        struct stat info {};
        // A folder or a missing path is refused here as a usage error, before it can look like a
        // failed connection.
        if (::stat(request.caFile->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return fail("--ca-file " + quoteForMessage(*request.caFile) + " is not a readable file");
    }
    if (const auto connect = parsed.option("--connect")) {
        auto address = connectAddress(*connect);
        if (!address.ok()) return address.error();
        request.connectTo = std::move(*address);
    }
    request.setupExe = parsed.option("--setup-exe");
    request.updaterExe = parsed.option("--updater-exe");
    const auto warnDays = optionalWholeNumber(parsed, "--warn-days", "days");
    if (!warnDays.ok()) return warnDays.error();
    request.warnDays = warnDays->value_or(kDefaultWarnDays);
    // A longer warning period would warn about every manifest, even a fresh one. The limit also
    // keeps the multiplication by 86400 in checkExpiry() far from overflow.
    if (request.warnDays > kMaxValiditySpan / kSecondsPerDay)
        return fail("--warn-days is more than the 90 days a manifest can be valid");
    return request;
}

// Text of the server's, made safe for one line and cut to a readable length.
std::string shown(std::string_view text) {
    constexpr std::size_t kMost = 200;
    if (text.size() <= kMost) return quoteForMessage(text);
    return quoteForMessage(text.substr(0, kMost)) + "...";
}

// The clients' own verdict on a response that the role got for `path`; `body` is what was read
// of it, for a publication state.
Status clientRules(const originResponse& response, roleKind role, std::string_view origin, std::string_view path,
                   std::string_view body) {
    // The body goes in as a callback, so it is copied only if clientVerdict() asks for it,
    // together with whether the read stopped early.
    return clientVerdict(response.head, role, origin, path,
                         [&] { return bodyStart{std::string(body), response.bodyCutShort}; });
}

// Whether one of the Cache-Control headers holds the directive no-store.
bool forbidsStoring(const std::vector<std::string>& values) {
    for (const std::string& value : values) {
        std::string_view rest = value;
        while (!rest.empty()) {
            // A header may list several directives: "private, No-Store" is split at the comma,
            // trimmed and compared without regard to case, so the second part matches.
            const std::size_t comma = rest.find(',');
            const std::string_view directive = text::trimAscii(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            if (text::equalAsciiFold(directive, "no-store")) return true;
        }
    }
    return false;
}

std::string joined(const std::vector<std::string>& values) {
    std::string out;
    for (const std::string& value : values) out += (out.empty() ? "" : ", ") + value;
    return out;
}

struct fetchedManifest {
    originResponse response;
    std::string body;
};

// The manifest as one role asks for it: the clients' path with a fresh time stamp and the
// role's headers; at most one byte more than a manifest may hold, as the clients read it.
Result<fetchedManifest> fetchManifest(const originClient& client, roleKind role, const wallClock& clock,
                                      std::string& path) {
    // Handed back to the caller because the clients' rules judge the response against the exact
    // path asked for, and a second manifestPath() call would carry another time stamp.
    path = manifestPath(clock().unixNanoseconds);
    fetchedManifest manifest;
    const auto response = client.get(path, requestHeadersFor(role),
                                      [&manifest](std::span<const std::uint8_t> chunk) {
                                          // The body grows to kMaxManifestBytes + 1 at most. That
                                          // one extra byte tells a manifest that is too long from
                                          // one that just fits, without reading the rest. Since
                                          // the size does not pass that bound, the subtraction
                                          // cannot wrap.
                                          const std::size_t room = kMaxManifestBytes + 1 - manifest.body.size();
                                          manifest.body.append(reinterpret_cast<const char*>(chunk.data()),
                                                               std::min(room, chunk.size()));
                                          return manifest.body.size() <= kMaxManifestBytes;
                                      },
                                      false);
    if (!response.ok()) return response.error();
    manifest.response = *response;
    return manifest;
}

void checkExpiry(checkReport& report, const signedRelease& release, std::int64_t now, std::int64_t warnDays) {
    const std::int64_t left = release.expiresAt - now;
    char days[32];
    std::snprintf(days, sizeof days, "%.1f", static_cast<double>(left) / kSecondsPerDay);
    std::string detail = "expires at " + rfc3339Utc(release.expiresAt * 1'000'000'000) + ", in " + days + " days";
    // With 7 days the limit is 604800 seconds: exactly that much left is still OK, one second less
    // is a warning, although both print as 7.0 days.
    if (left < warnDays * kSecondsPerDay) {
        report.add(verdict::warning, "expiry",
                   detail + ", less than the " + std::to_string(warnDays) + " days of --warn-days: sign and publish a fresh manifest");
    } else {
        report.add(verdict::ok, "expiry", detail);
    }
}

// Streams the installer through the digest without keeping it, then reports one line. The tests go
// from the outside in: the response, the declared length, the received length, the SHA-512. The
// first that fails is reported alone, so that a refused response is not described as a wrong
// digest.
void checkInstaller(checkReport& report, const originClient& client, const signedRelease& release) {
    const std::string path = installerPath(release.path);
    const std::string check = "installer " + path;
    crypto::Sha512 digest;
    std::int64_t received = 0;
    // At most one byte more than signed, as the clients read it.
    const auto response = client.get(path, requestHeadersFor(roleKind::updater),
                                     [&](std::span<const std::uint8_t> chunk) {
                                         // Example: of 1000 signed bytes 990 are in and a chunk of
                                         // 64 arrives. Room is 11, so 11 are taken, received
                                         // becomes 1001 and the false result ends the read. At
                                         // exactly 1000 reading goes on, to find out whether more
                                         // follows.
                                         const auto room = static_cast<std::size_t>(release.size + 1 - received);
                                         const auto taken = chunk.first(std::min(room, chunk.size()));
                                         digest.update(taken);
                                         received += static_cast<std::int64_t>(taken.size());
                                         return received <= release.size;
                                     },
                                     true);
    if (!response.ok()) return report.add(verdict::failed, check, response.error().message);
    if (auto rules = clientRules(*response, roleKind::updater, client.origin(), path, {}); !rules.ok())
        return report.add(verdict::failed, check, rules.error().message);
    if (auto declared = checkDeclaredLength(response->head.contentLength, release); !declared.ok())
        return report.add(verdict::failed, check,
                          declared.error().message + " (Content-Length " + std::to_string(response->head.contentLength) +
                              ", signed " + std::to_string(release.size) + ")");
    if (auto length = checkCopiedLength(received, release); !length.ok())
        return report.add(verdict::failed, check, length.error().message);
    // A signed value that does not decode to 64 bytes counts as a mismatch.
    const auto expected = decodeFixed(release.sha512, 64);
    if (!expected.ok() || !crypto::constantTimeEqual(digest.finish(), *expected))
        return report.add(verdict::failed, check, "installer SHA-512 verification failed: the origin serves another file than was signed");
    const std::string detail = std::to_string(release.size) + " bytes and SHA-512 as signed";
    // A negative length stands for a missing header. It is a warning and comes last because the
    // bytes themselves have proved right by now.
    if (response->head.contentLength < 0)
        return report.add(verdict::warning, check, detail + ", but no Content-Length is declared");
    report.add(verdict::ok, check, detail + ", HTTP " + std::to_string(response->head.status));
}

// Compares a local file with the digest pinned for the role in the verified manifest; nothing is
// downloaded. On a mismatch the line shows both digests, so that a file of another release can be
// recognised.
void checkExecutable(checkReport& report, roleKind role, std::string_view flag, const std::string& file,
                     const signedRelease& release) {
    const std::string check = std::string(roleText(role)) + " executable " + quoteForMessage(file);
    const auto digest = executableSha256(flag, "executable", file);
    if (!digest.ok()) return report.add(verdict::failed, check, digest.error().message);
    const std::string& actual = *digest;
    if (auto matches = checkSelfDigest(actual, release, role); !matches.ok())
        return report.add(verdict::failed, check,
                          matches.error().message + " (SHA-256 " + actual + ", pinned " +
                              std::string(expectedSelfDigest(release, role)) + ")");
    report.add(verdict::ok, check, "SHA-256 as the manifest pins for the " + std::string(roleText(role)) + " role");
}

}  // namespace

outcome runCheckOrigin(const toolContext& context, std::span<const std::string> args) {
    static constexpr std::string_view kOptions[] = {"--pinned-key", "--ca-file", "--setup-exe", "--updater-exe", "--warn-days",
                                                    "--connect"};
    const auto parsed = parseArguments(args, kOptions, 1);
    if (!parsed.ok()) return prefixedError(kExitUsageError, parsed.error().message);
    // Help is answered before readRequest(), which would demand an origin and a key.
    if (parsed->help) return success(std::string(kHelp));
    const auto request = readRequest(*parsed);
    if (!request.ok()) return prefixedError(kExitUsageError, request.error().message);

    const originClient client(request->origin, request->caFile, request->connectTo);
    checkReport report;

    std::string updaterPath;
    // The updater's fetch doubles as the connection check. If it fails, the other checks would
    // most likely fail for the same reason, so they are not tried.
    const auto updater = fetchManifest(client, roleKind::updater, context.clock, updaterPath);
    if (!updater.ok()) {
        report.add(verdict::failed, "connection", updater.error().message);
        return report.finish();
    }
    report.add(verdict::ok, "connection",
               "TLS 1.2 or newer, certificate valid for " + request->host + ", " + updater->response.httpVersion +
                   (request->connectTo ? ", through " + *request->connectTo : std::string()));
    // A failure is reported but does not end the run yet: the setup window's manifest is fetched
    // and judged first, so that one run shows both roles.
    const Status updaterRules = clientRules(updater->response, roleKind::updater, request->origin, updaterPath, updater->body);
    report.fromStatus(updaterRules, "manifest as the updater", "HTTP 200, no redirect, no content encoding");

    std::string setupPath;
    const auto setup = fetchManifest(client, roleKind::setup, context.clock, setupPath);
    const Status setupRules = setup.ok() ? clientRules(setup->response, roleKind::setup, request->origin, setupPath, setup->body)
                                         : Status(setup.error());
    // A state given on purpose replaces the manifest line with a warning, so the exit code can be
    // 1 where the same refusal would otherwise make it 2. The fetch must have succeeded before its
    // response can be looked at.
    if (const auto state = setup.ok() ? publicationStateNote(setup->response, setupRules, request->origin) : std::nullopt) {
        report.add(verdict::warning, "publication state", *state);
    } else {
        report.fromStatus(setupRules, "manifest as the setup window",
                          "HTTP 200, no redirect, no content encoding, X-Orvo-Setup-Generation: 3");
    }

    // From here on the updater's headers and body are taken as a manifest, which a refused
    // response is not.
    if (!updaterRules.ok()) return report.finish();
    const auto& cacheControl = updater->response.cacheControl;
    if (forbidsStoring(cacheControl)) {
        report.add(verdict::ok, "caching", "Cache-Control: " + shown(joined(cacheControl)));
    } else {
        report.add(verdict::failed, "caching",
                   "the manifest may be kept by caches (" +
                       (cacheControl.empty() ? std::string("no Cache-Control header") : "Cache-Control: " + shown(joined(cacheControl))) +
                       "); the origin must send Cache-Control: no-store");
    }
    report.fromStatus(checkNoValidators(updater->response), "validators", "no ETag, no Last-Modified on the manifest");
    report.fromStatus(checkConditionalRequests(client, updater->response, updater->body, context.clock), "conditional requests",
                      "HTTP 200 with the whole manifest, as to any other request");

    // One reading of the clock serves both manifests and the expiry line, so they cannot disagree
    // at the edge.
    const std::int64_t now = context.nowUnixSeconds();
    const auto release = verifyManifest(crypto::bytesOf(updater->body), now, request->key.publicKey, request->key.keyId);
    if (!release.ok()) {
        // The clients' own message, whole.
        report.add(verdict::failed, "signature", release.error().message);
        // Without a valid signature the path, size and digests in the manifest prove nothing, so
        // neither installer nor executables are checked against them.
        return report.finish();
    }
    // Equal bytes need no second verification. Different bytes are not wrong in themselves, since
    // a new manifest can be published between the two requests; they have to pass the same check.
    if (setup.ok() && setupRules.ok() && setup->body != updater->body) {
        const auto other = verifyManifest(crypto::bytesOf(setup->body), now, request->key.publicKey, request->key.keyId);
        if (!other.ok()) {
            report.add(verdict::failed, "signature", "as the setup window got it: " + other.error().message);
            return report.finish();
        }
    }
    // The version, the key id and the later checks come from the updater's manifest, even when the
    // setup window got another.
    report.add(verdict::ok, "signature",
               "release " + release->version + ", key id " + release->keyId + ", accepted as the clients check it");
    checkExpiry(report, *release, now, request->warnDays);

    // From here each check adds its own line and the run goes on whatever the verdict, so a wrong
    // installer does not hide a wrong executable.
    checkInstaller(report, client, *release);
    // Digest and build information are separate lines because they catch different mistakes: a
    // file can match its pin and still have been built for another origin or key.
    const auto checkBuild = [&](roleKind role, std::string_view flag, const std::string& file) {
        report.fromStatus(checkBuildInformation(role, flag, file, request->origin, request->key),
                          std::string(roleText(role)) + " executable " + quoteForMessage(file) + " build information",
                          "the " + std::string(roleText(role)) + " role, this origin, a pinned key under which the manifest verifies");
    };
    if (request->setupExe) {
        checkExecutable(report, roleKind::setup, "--setup-exe", *request->setupExe, *release);
        checkBuild(roleKind::setup, "--setup-exe", *request->setupExe);
    }
    if (request->updaterExe) {
        checkExecutable(report, roleKind::updater, "--updater-exe", *request->updaterExe, *release);
        checkBuild(roleKind::updater, "--updater-exe", *request->updaterExe);
    }
    return report.finish();
}

}  // namespace orvo::tool
