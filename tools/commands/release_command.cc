// orvo-release release: one command from the unsigned builds to a checked, served release, with
// every step's guard of the commands it is made of. Each step leaves its result in the release's
// work folder beside the release file, complete or not at all (a temporary name, then a rename),
// so that a run stopped anywhere can be run again: what a finished step made is proved and kept,
// never made twice.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "arguments.h"
#include "base64.h"
#include "build_agreement.h"
#include "commands.h"
#include "crypto.h"
#include "executable_verdict.h"
#include "local_files.h"
#include "manifest.h"
#include "origin_client.h"
#include "protocol.h"
#include "publish.h"
#include "publisher_key.h"
#include "release_executable.h"
#include "release_file.h"
#include "time_stamp.h"
#include "windows_executable.h"

extern char** environ;

namespace orvo::tool {
namespace {

constexpr std::string_view kHelp =
    "Usage:\n"
    "  orvo-release release FILE.toml [--dry-run]\n"
    "\n"
    "Makes the release that FILE.toml describes, from the unsigned builds to a checked, served\n"
    "release, one line per step with the time it finished:\n"
    "  builds       the setup and updater builds are of their roles, for one origin, and pin the\n"
    "               manifest key, which is the one [publish] pinned-key names\n"
    "  authenticode Authenticode-signed copies of both (osslsigncode, a timestamp from the first\n"
    "               of timestamp-urls that answers), in the work folder; the builds never change\n"
    "  verify-exe   each copy checked as Windows does, and traced to its build\n"
    "  manifest     the release manifest over the installer and the signed copies\n"
    "  publish      the installer into [publish] root, fetched through every warm URL until each\n"
    "               edge holds it, and only then the manifest (see orvo-release publish --help)\n"
    "  check        check-origin on every check URL with the signed copies\n"
    "The work folder is release-<version> beside FILE.toml. A run stopped anywhere can be run\n"
    "again: what a finished step made is proved and kept (signed copies are never signed twice; a\n"
    "release already served is \"already published\" and nothing served changes).\n"
    "--dry-run makes every check and writes nothing the origin serves (the signed copies and the\n"
    "manifest are made in the work folder; nothing is published, no edge is filled, nothing is\n"
    "checked at the origin).\n"
    "\n"
    "Exit codes: 0 released (or already), 1 a step failed (the reason on standard error), 2 usage\n"
    "error or a faulty release file.\n";

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr std::int64_t kMinValidSeconds = 24 * 3600;
constexpr int kWarmAttempts = 3;

// One line per finished step, at once, with the time it finished; and a seam for the tests that
// stops the run right after a named step, so that it can be killed exactly there.
class stepLog {
public:
    explicit stepLog(const toolContext& context) : context_(context) {}

    void line(std::string_view step, const std::string& detail) const {
        const std::string text =
            rfc3339Utc(context_.nowUnixSeconds() * kNanosecondsPerSecond) + " " + std::string(step) + ": " + detail + "\n";
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
    void finished(std::string_view step) const {
        const char* pause = std::getenv("ORVO_RELEASE_PAUSE_AFTER");
        if (pause != nullptr && step == pause) ::raise(SIGSTOP);
    }

private:
    const toolContext& context_;
};

keyLocation locationOf(const releaseKey& key) {
    keyLocation where;
    where.pemFile = key.privateKey;
    where.modulePath = key.pkcs11Module.value_or("");
    where.tokenLabel = key.tokenLabel.value_or("");
    where.keyLabel = key.keyLabel.value_or("");
    where.pinFile = key.pinFile;
    return where;
}

struct releaseWork {
    const releaseFile& file;
    std::filesystem::path folder;  // release-<version> beside the release file
    std::string signedSetup;
    std::string signedUpdater;
    std::string manifest;
};

struct buildSlot {
    roleKind role;
    std::string_view name;  // the signed copy's file name
    const std::string& build;
    const std::string& copy;
};

std::vector<buildSlot> slotsOf(const releaseWork& work) {
    return {{roleKind::setup, "orvo-setup.exe", work.file.setupExe, work.signedSetup},
            {roleKind::updater, "orvo-updater.exe", work.file.updaterExe, work.signedUpdater}};
}

// Step 1: the builds are the ones this release needs, and the manifest key is the pinned one.
Status checkBuilds(const releaseWork& work, const stepLog& log) {
    const auto key = signingKey::open(locationOf(work.file.manifestKey));
    if (!key.ok()) return fail("[manifest-key]: " + key.error().message);
    const publicIdentity& identity = key->identity();
    if (identity.pinnedConstant != work.file.pinnedKey)
        return fail("[publish] pinned-key is not the manifest key's: expected key ID " + identity.keyId +
                    " (the manifest key), found " +
                    (pinnedKey(work.file.pinnedKey).ok() ? "key ID " + pinnedKey(work.file.pinnedKey)->keyId
                                                         : std::string("no valid pinned key")) +
                    " (pinned-key)");
    std::optional<std::string> origin;
    for (const buildSlot& slot : slotsOf(work)) {
        const std::string name = std::string(roleText(slot.role)) + " build " + quoteForMessage(slot.build);
        const auto bytes = readExecutableFile("", name, slot.build);
        if (!bytes.ok()) return bytes.error();
        const auto info = readBuildInformation(bytes->bytes, name);
        if (!info.ok()) return info.error();
        const expectedBuild expected{slot.role, origin.value_or(info->releaseOrigin), "the setup build's origin",
                                     pinnedPublicKey{identity.publicKey, identity.keyId}, "the manifest key"};
        if (auto agrees = checkBuildAgreement(*info, name, expected); !agrees.ok()) return agrees;
        const auto image = windowsExecutable::parse(bytes->bytes);
        if (const auto table = image->certificateTable(); !table.ok() || *table)
            return fail(name + " is already signed; [executables] names the unsigned builds, which release signs");
        if (!origin) origin = info->releaseOrigin;
    }
    log.line("builds", "setup and updater builds for " + *origin + ", pinning key ID " + identity.keyId +
                           ", the manifest key's and pinned-key's");
    return {};
}

// osslsigncode with its output in the work folder's log, so that a failure can be quoted.
Status runOsslsigncode(const std::vector<std::string>& arguments, const std::filesystem::path& logPath) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return fail(std::string("cannot run osslsigncode: ") + std::strerror(spawned));
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return fail(std::string("cannot wait for osslsigncode: ") + std::strerror(errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return fail("osslsigncode failed; its output is in " + quoteForMessage(logPath.string()));
}

std::vector<std::string> signingArguments(const releaseFile& file, const std::string& in, const std::string& out) {
    std::vector<std::string> args{"osslsigncode", "sign", "-certs", file.certificate};
    const releaseKey& key = file.codeSigningKey;
    if (key.privateKey) {
        args.insert(args.end(), {"-key", *key.privateKey});
    } else {
        // Debian's PKCS#11 engine (libengine-pkcs11-openssl) is found by its ID; the PIN is read
        // by osslsigncode from its file, never given on a command line.
        args.insert(args.end(), {"-pkcs11module", *key.pkcs11Module, "-key",
                                 "pkcs11:token=" + *key.tokenLabel + ";object=" + *key.keyLabel + ";type=private"});
    }
    if (key.pinFile) args.insert(args.end(), {"-readpass", *key.pinFile});
    args.insert(args.end(), {"-h", "sha256", "-n", "Orvo Browser"});
    for (const std::string& url : file.timestampUrls) args.insert(args.end(), {"-ts", url});
    args.insert(args.end(), {"-in", in, "-out", out});
    return args;
}

Result<executableVerdict> verdictOn(const releaseWork& work, const buildSlot& slot, const toolContext& context) {
    verifyExeOptions options;
    options.file = slot.copy;
    options.caFile = work.file.caFile;
    options.tsaCaFile = work.file.tsaCaFile;
    options.unsignedBuild = slot.build;
    return verifyExecutable(options, context.nowUnixSeconds());
}

std::string failingLines(const executableVerdict& verdict) {
    std::string lines;
    for (const checkLine& line : verdict.checks)
        if (!line.ok) lines += (lines.empty() ? "" : "; ") + line.check + ": " + line.detail;
    return lines;
}

// Step 2: a signed copy of each build, made once.
Status signCopies(const releaseWork& work, const stepLog& log, const toolContext& context) {
    for (const buildSlot& slot : slotsOf(work)) {
        const std::string shown = quoteForMessage(slot.copy);
        if (std::filesystem::exists(slot.copy)) {
            // Made by an earlier run: kept when it is this build plus a signature, never signed again.
            const auto verdict = verdictOn(work, slot, context);
            if (!verdict.ok()) return verdict.error();
            if (!verdict->holds())
                return fail("the signed copy " + shown + " from an earlier run does not hold (" + failingLines(*verdict) +
                            "); remove it to sign the build anew");
            log.line("authenticode", shown + " is already signed from this build; kept");
            continue;
        }
        const std::string partial = (work.folder / ("." + std::string(slot.name) + ".signing")).string();
        std::filesystem::remove(partial);
        if (auto signedCopy = runOsslsigncode(signingArguments(work.file, slot.build, partial), work.folder / "osslsigncode.log");
            !signedCopy.ok()) {
            std::filesystem::remove(partial);
            return fail("cannot sign " + quoteForMessage(slot.build) + ": " + signedCopy.error().message);
        }
        ::chmod(partial.c_str(), 0644);
        if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, slot.copy.c_str(), RENAME_NOREPLACE) != 0) {
            const int error = errno;
            std::filesystem::remove(partial);
            return fail("cannot rename the signed copy to " + shown + ": " + std::strerror(error));
        }
        log.line("authenticode", shown + " signed, with a timestamp; the build is unchanged");
    }
    return {};
}

// Step 3: each copy as Windows checks it, and traced to its build.
Status verifyCopies(const releaseWork& work, const stepLog& log, const toolContext& context) {
    for (const buildSlot& slot : slotsOf(work)) {
        const auto verdict = verdictOn(work, slot, context);
        if (!verdict.ok()) return verdict.error();
        if (!verdict->holds()) return fail("verify-exe " + quoteForMessage(slot.copy) + ": " + failingLines(*verdict));
        std::string signer;
        for (const auto& [field, value] : verdict->signer)
            if (field == "signer") signer = ", signed by " + value;
        log.line("verify-exe", quoteForMessage(slot.copy) + ": " + std::to_string(verdict->checks.size()) +
                                   " checks hold; it is " + quoteForMessage(slot.build) + " plus its signature" + signer);
    }
    return {};
}

// Whether the manifest an earlier run made still fits: this version, these files, this key, and
// at least a day of validity left.
bool keptManifestFits(const releaseWork& work, const std::string& document, const toolContext& context) {
    const auto key = pinnedKey(work.file.pinnedKey);
    if (!key.ok()) return false;
    const auto release = verifyManifest(crypto::bytesOf(document), context.nowUnixSeconds(), key->publicKey, key->keyId);
    if (!release.ok() || release->version != work.file.version) return false;
    if (release->expiresAt - context.nowUnixSeconds() < kMinValidSeconds) return false;
    const auto setup = executableSha256("", "signed setup copy", work.signedSetup);
    const auto updater = executableSha256("", "signed updater copy", work.signedUpdater);
    if (!setup.ok() || !updater.ok() || *setup != release->setupSha256 || *updater != release->updaterSha256) return false;
    crypto::Sha512 digest;
    const auto size = streamRegularFile("", "installer", work.file.installer, kMaxInstallerSize, "",
                                        [&digest](std::span<const std::uint8_t> chunk) { digest.update(chunk); });
    return size.ok() && *size == release->size && encodeBase64(digest.finish()) == release->sha512;
}

// Step 4: the manifest over the installer and the signed copies, through sign's own checks.
Status makeManifest(const releaseWork& work, const stepLog& log, const toolContext& context) {
    if (const auto kept = readAtMost("manifest", work.manifest, kMaxManifestBytes + 1);
        kept.ok() && keptManifestFits(work, *kept, context)) {
        log.line("manifest", quoteForMessage(work.manifest) + " from an earlier run fits this release; kept");
        return {};
    }
    const releaseFile& file = work.file;
    std::vector<std::string> args;
    const releaseKey& key = file.manifestKey;
    if (key.privateKey) {
        args.insert(args.end(), {"--private-key", *key.privateKey});
    } else {
        args.insert(args.end(), {"--pkcs11-module", *key.pkcs11Module, "--token-label", *key.tokenLabel, "--key-label", *key.keyLabel});
        if (key.pinFile) args.insert(args.end(), {"--pin-file", *key.pinFile});
    }
    args.insert(args.end(), {"--installer", file.installer, "--setup-exe", work.signedSetup, "--updater-exe",
                             work.signedUpdater, "--version", file.version});
    if (file.validDays) args.insert(args.end(), {"--valid-days", std::to_string(*file.validDays)});
    if (file.expiresAt) args.insert(args.end(), {"--expires-at", std::to_string(*file.expiresAt)});
    const outcome signedManifest = runSign(context, args);
    if (signedManifest.exitCode != 0) {
        std::string cause = signedManifest.err;
        if (cause.starts_with("orvo-release: ")) cause.erase(0, 14);
        while (!cause.empty() && cause.back() == '\n') cause.pop_back();
        return fail("sign: " + cause);
    }
    const std::string partial = (work.folder / ".latest.yml.signing").string();
    std::filesystem::remove(partial);
    {
        fileDescriptor out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (out.fd < 0) return fail("cannot write " + quoteForMessage(partial) + ": " + std::strerror(errno));
        if (auto written = writeAll(out.fd, signedManifest.out); !written.ok()) return written;
        if (::fsync(out.fd) != 0 || out.closeNow() != 0) return fail("cannot write " + quoteForMessage(partial) + ": " + std::strerror(errno));
    }
    if (::rename(partial.c_str(), work.manifest.c_str()) != 0)
        return fail("cannot rename the manifest to " + quoteForMessage(work.manifest) + ": " + std::strerror(errno));
    log.line("manifest", quoteForMessage(work.manifest) + " signed for release " + file.version);
    return {};
}

// Fetches the installer through one edge, whole, and checks it as signed: an edge that has
// answered this way holds every slice of it, so it can serve it even while the origin is away.
Status warmEdge(const std::string& edge, const releaseFile& file, const signedRelease& release) {
    const originClient client(edge, file.checkCaFile);
    const std::string path = "/download/" + release.path;
    std::string lastProblem;
    for (int attempt = 1; attempt <= kWarmAttempts; ++attempt) {
        crypto::Sha512 digest;
        std::int64_t size = 0;
        const auto response = client.get(path, {}, [&](std::span<const std::uint8_t> chunk) {
            digest.update(chunk);
            size += static_cast<std::int64_t>(chunk.size());
            return size <= release.size;
        }, false);
        if (!response.ok()) {
            lastProblem = response.error().message;
        } else if (response->head.status != 200) {
            lastProblem = "GET " + edge + path + ": HTTP " + std::to_string(response->head.status);
        } else if (size != release.size || encodeBase64(digest.finish()) != release.sha512) {
            lastProblem = "GET " + edge + path + ": not the installer as signed (" + std::to_string(size) + " bytes)";
        } else {
            return {};
        }
    }
    return fail("warm " + edge + ": " + lastProblem + "; the manifest was not replaced");
}

Status publishStep(const releaseWork& work, bool dryRun, const stepLog& log, const toolContext& context) {
    publishRequest request;
    request.root = work.file.root;
    request.pinned = work.file.pinnedKey;
    request.manifest = work.manifest;
    request.installer = work.file.installer;
    request.dryRun = dryRun;
    // publish checks them against the manifest's pins before writing them beside the installer.
    for (const buildSlot& slot : slotsOf(work)) {
        const auto copy = readExecutableFile("", "signed " + std::string(roleText(slot.role)) + " copy", slot.copy);
        if (!copy.ok()) return copy.error();
        request.executables.push_back({slot.role, std::string(copy->bytes.begin(), copy->bytes.end())});
    }
    publishHooks hooks;
    hooks.beforeManifest = [&](const signedRelease& release) -> Status {
        for (const std::string& edge : work.file.warm) {
            if (auto warmed = warmEdge(edge, work.file, release); !warmed.ok()) return warmed;
            log.line("warm", edge + " holds /download/" + release.path + " (" + std::to_string(release.size) +
                                 " bytes, SHA-512 as signed)");
        }
        return {};
    };
    const auto published = publishRelease(context, request, hooks);
    if (!published.ok()) return published.error();
    switch (*published) {
        case publication::published: log.line("publish", "release " + work.file.version + " is published"); break;
        case publication::alreadyPublished:
            log.line("publish", "release " + work.file.version + " is already published; nothing served changed");
            break;
        case publication::dryRun: log.line("publish", "dry run: nothing written"); break;
    }
    return {};
}

// An edge keeps the manifest for a few seconds: the check waits until the URL serves the manifest
// just published, so that it judges this release and not the one before.
Status awaitManifest(const std::string& origin, const releaseWork& work, const stepLog& log, const toolContext& context) {
    constexpr int kWaitSeconds = 60;
    const auto published = readAtMost("manifest", work.manifest, kMaxManifestBytes + 1);
    if (!published.ok()) return published.error();
    const originClient client(origin, work.file.checkCaFile);
    for (int waited = 0;; ++waited) {
        std::string body;
        const auto response = client.get("/download/latest.yml?orvo_verify=" + std::to_string(context.nowUnixSeconds()) +
                                             std::to_string(waited),
                                         requestHeadersFor(roleKind::updater), [&body](std::span<const std::uint8_t> chunk) {
                                             body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                                             return body.size() <= kMaxManifestBytes;
                                         }, false);
        if (response.ok() && response->head.status == 200 && body == *published) return {};
        if (waited == kWaitSeconds)
            return fail(origin + " does not serve the published manifest after " + std::to_string(kWaitSeconds) + " seconds");
        if (waited == 0) log.line("check", "waiting for " + origin + " to serve release " + work.file.version);
        ::sleep(1);
    }
}

Status checkStep(const releaseWork& work, const stepLog& log, const toolContext& context) {
    for (const std::string& origin : work.file.check) {
        if (auto served = awaitManifest(origin, work, log, context); !served.ok()) return served;
        std::vector<std::string> args{"--pinned-key", work.file.pinnedKey, "--setup-exe", work.signedSetup,
                                      "--updater-exe", work.signedUpdater};
        if (work.file.checkCaFile) args.insert(args.end(), {"--ca-file", *work.file.checkCaFile});
        args.push_back(origin);
        const outcome checked = runCheckOrigin(context, args);
        std::fputs(checked.out.c_str(), stdout);
        std::fputs(checked.err.c_str(), stderr);
        if (checked.exitCode > 1) return fail("check-origin " + origin + " fails; see the lines above");
        log.line("check", origin + (checked.exitCode == 0 ? ": every check holds" : ": holds, with warnings above"));
    }
    return {};
}

}  // namespace

outcome runRelease(const toolContext& context, std::span<const std::string> args) {
    static constexpr std::string_view kFlags[] = {"--dry-run"};
    const auto parsed = parseArguments(args, {}, 1, kFlags);
    if (!parsed.ok()) return usageError(parsed.error().message);
    if (parsed->help) return success(std::string(kHelp));
    if (parsed->positionals.empty()) return usageError("missing the release file, FILE.toml");
    const bool dryRun = parsed->flag("--dry-run");
    const auto file = readReleaseFile(parsed->positionals.front());
    if (!file.ok()) return usageError(file.error().message);

    releaseWork work{*file, std::filesystem::path(file->folder) / ("release-" + file->version), {}, {}, {}};
    work.signedSetup = (work.folder / "orvo-setup.exe").string();
    work.signedUpdater = (work.folder / "orvo-updater.exe").string();
    work.manifest = (work.folder / "latest.yml").string();
    const stepLog log(context);

    using step = std::function<Status()>;
    const std::pair<std::string_view, step> steps[] = {
        {"builds", [&] { return checkBuilds(work, log); }},
        {"authenticode",
         [&]() -> Status {
             std::error_code error;
             std::filesystem::create_directories(work.folder, error);
             if (error) return fail("cannot create the work folder " + quoteForMessage(work.folder.string()) + ": " + error.message());
             return signCopies(work, log, context);
         }},
        {"verify-exe", [&] { return verifyCopies(work, log, context); }},
        {"manifest", [&] { return makeManifest(work, log, context); }},
        {"publish", [&] { return publishStep(work, dryRun, log, context); }},
        {"check",
         [&]() -> Status {
             if (dryRun) {
                 log.line("check", "dry run: the origin is not checked");
                 return {};
             }
             return checkStep(work, log, context);
         }},
    };
    for (const auto& [name, run] : steps) {
        if (auto done = run(); !done.ok()) return failure(std::string(name) + ": " + done.error().message);
        log.finished(name);
    }
    return success(dryRun ? "release: dry run of " + file->version + " complete; nothing served changed\n"
                          : "release: " + file->version + " is released\n");
}

}  // namespace orvo::tool
