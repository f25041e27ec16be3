// orvo-release release: one command from the unsigned builds to a checked, served release, with
// every step's guard of the commands it is made of. Each step leaves its result in the release's
// work folder beside the release file, complete or not at all (a temporary name, then a rename),
// so that a run stopped anywhere can be run again: what a finished step made is proved and kept,
// never made twice.
//
// Releases follow each other: the executables that installed browsers run are the ones the served
// manifest pins, so a release carries those over unless the release file changes them on purpose.
// The signed copies are read once, from a handle, and from then on only those bytes are checked,
// pinned and published.
#include "release.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "arguments.h"
#include "base64.h"
#include "build_agreement.h"
#include "check_origin.h"
#include "commands.h"
#include "crypto.h"
#include "executable_verdict.h"
#include "local_files.h"
#include "manifest.h"
#include "manifest_fields.h"
#include "origin_layout.h"
#include "origin_client.h"
#include "protocol.h"
#include "publish.h"
#include "publisher_key.h"
#include "release_executable.h"
#include "release_file.h"
#include "sign.h"
#include "utc_text.h"
#include "verify_exe.h"
#include "windows_executable.h"
#include "work_folder.h"

// POSIX leaves this declaration to the program. runOsslsigncode hands it to posix_spawnp, so
// osslsigncode runs with the tool's own environment.
extern char** environ;

namespace orvo::tool {
namespace {

constexpr std::string_view kHelp =
    "Usage:\n"
    "  orvo-release release FILE.toml [--dry-run]\n"
    "\n"
    "Makes the release that FILE.toml describes, from the unsigned builds to a checked, served\n"
    "release, one line per step with the time it finished:\n"
    "  builds       the setup and updater builds are of their roles, for [publish] origin, and pin\n"
    "               the manifest key, which is the one [publish] pinned-key names\n"
    "  authenticode the executables the served manifest pins, carried over when the builds are\n"
    "               the ones they were signed from (refused when they are not, unless\n"
    "               [executables] change = true); otherwise, or into an empty origin,\n"
    "               Authenticode-signed copies of both (osslsigncode, a timestamp from the first\n"
    "               of timestamp-urls that answers within timestamp-timeout seconds), in the work\n"
    "               folder; the builds never change\n"
    "  verify-exe   each copy checked as Windows does, traced to its build and to [code-signing]\n"
    "               certificate\n"
    "  manifest     the release manifest over the installer and the signed copies\n"
    "  publish      the installer and the signed copies into [publish] root, fetched through every\n"
    "               warm URL until each edge holds it, and only then the manifest (see\n"
    "               orvo-release publish --help)\n"
    "  check        check-origin on every check URL with the signed copies\n"
    "The work folder is release-<version> beside FILE.toml, made private to this user (0700); one\n"
    "that is a link, another user's, or writable by group or others is refused. A run stopped\n"
    "anywhere can be run again: what a finished step made is proved and kept (signed copies are\n"
    "never signed twice; a release already served is \"already published\" and nothing served\n"
    "changes). A second run of the same release file while one runs is refused.\n"
    "--dry-run makes every check and writes nothing the origin serves (the signed copies and the\n"
    "manifest are made in the work folder; nothing is published, no edge is filled, nothing is\n"
    "checked at the origin).\n"
    "\n"
    "Exit codes: 0 released (or already), 1 a step failed (the reason on standard error), 2 usage\n"
    "error or a faulty release file.\n";

constexpr std::string_view kRenewHelp =
    "Usage:\n"
    "  orvo-release renew FILE.toml\n"
    "\n"
    "Signs the release that the origin serves again, with a fresh validity from FILE.toml\n"
    "(valid-days or expires-at) and publishes it through publish's guards: the same version,\n"
    "installer and executables, nothing signed again with Authenticode. Run it on a timer, well\n"
    "before the served manifest expires; check-origin --warn-days is the alarm when it did not.\n"
    "\n"
    "Exit codes: 0 renewed, 1 failed (the reason on standard error), 2 usage error or a faulty\n"
    "release file.\n";

// awaitManifest multiplies the clock's seconds by this and adds its poll count, so two polls
// within the same second still ask with different numbers.
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
// One day, 86400 seconds. keptManifestFits signs anew when less than this is left: a manifest with
// 86399 seconds to go is replaced, one with exactly 86400 is kept.
constexpr std::int64_t kMinValidSeconds = 24 * 3600;
// Total tries per edge, not retries after the first. A wait comes only after a 404 that has a try
// left behind it, so three 404s in a row cost two waits, 12 seconds in all.
constexpr int kWarmAttempts = 3;
// An edge keeps a missing name's 404 for 5 seconds (deploy/nginx), so a client that asked for the
// new installer before it was published leaves that answer behind: the next attempt waits it out.
constexpr std::chrono::seconds kWarmAfterNotFound{6};
// Both release and renew lock this name in the folder of the version they work on, so a renewal of
// a version and a release of that same version cannot run together.
constexpr std::string_view kLockName = ".release.lock";
constexpr std::string_view kLogName = "osslsigncode.log";
// What a dry run proved about the installer, so that the real run can say when it changed since.
constexpr std::string_view kDryRunRecord = "dry-run-installer.txt";
constexpr mode_t kSignedCopyMode = 0644;

// Keeps references, not copies: the context and the reporter must outlive it. makeRelease and
// renewRelease create it as a local from their own parameters, which meets that.
class stepLog {
public:
    stepLog(const toolContext& context, const releaseReporter& reporter) : context_(context), reporter_(reporter) {}

    void line(std::string_view step, const std::string& detail) const {
        raw(utcText(context_.nowUnixSeconds()) + " " + std::string(step) + ": " + detail);
    }
    // Writes without the time and the step name, which line() puts in front. checkStep uses it
    // directly so that check-origin's lines keep their own form.
    void raw(const std::string& text) const {
        if (reporter_.line) {
            reporter_.line(text);
            return;
        }
        std::fputs((text + "\n").c_str(), stdout);
        // Standard output is fully buffered when it is a pipe or a file. Without the flush, the
        // lines of finished steps would show up late and be lost if the run were killed.
        std::fflush(stdout);
    }
    void finished(std::string_view step) const {
        // The test matters because calling an empty std::function throws std::bad_function_call,
        // and the command line passes a reporter with both members empty.
        if (reporter_.finished) reporter_.finished(step);
    }

private:
    const toolContext& context_;
    const releaseReporter& reporter_;
};

// The PKCS#11 fields turn from optional into plain strings, empty when unset, while the key file
// and the PIN file stay optional. The same conversion serves checkBuilds and manifestRequest, so
// the key proved in the first step is the one that signs later.
keyLocation locationOf(const releaseKey& key) {
    keyLocation where;
    where.pemFile = key.privateKey;
    where.modulePath = key.pkcs11Module.value_or("");
    where.tokenLabel = key.tokenLabel.value_or("");
    where.keyLabel = key.keyLabel.value_or("");
    where.pinFile = key.pinFile;
    return where;
}

// Lower-case hex, because the result is compared as text with the digests in the manifest and is
// also built into the pinned file names.
std::string sha256Hex(std::string_view bytes) { return crypto::hexLower(crypto::sha256(crypto::bytesOf(bytes))); }

// A view, not a copy: the string must stay alive and unchanged while the span is in use. verdictOn
// relies on this to hand over whole executables without copying them.
std::span<const std::uint8_t> spanOf(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// One executable of the release: its build as read once, and the signed copy once there is one.
struct slotState {
    roleKind role;
    std::string copyName;  // the signed copy's name in the work folder
    std::string buildPath;
    std::string build;     // the unsigned build's bytes
    std::string copy;      // the signed copy's bytes, the ones checked, pinned and published
    // Says where the bytes in copy came from, for log lines, errors and requests: a place in the
    // origin, in signed-copies or in the work folder. It is text for people; the steps use the
    // bytes in copy and do not read the file through this name again.
    std::string copySource;
};

struct servedState {
    std::string document;
    signedRelease release;
};

// What the steps of one run hand to each other. checkBuilds fills each slot's build,
// openWorkFolder the folder and manifestPath, readServed the served fields, signCopies each slot's
// copy; the later steps depend on all of these. The release file is held by reference and must
// outlive this struct.
struct releaseWork {
    const releaseFile& file;
    std::optional<workFolder> folder;
    // The index is fixed: 0 is the setup and 1 the updater. keptManifestFits, makeManifest,
    // executablesOf and the closing message of signCopies pick by index without looking at role.
    slotState slots[2];
    // Together with servedUnproved this tells three cases apart: empty and false means nothing is
    // served yet, filled means the manifest was proved with pinned-key, and empty with true means
    // one is served that could not be proved.
    std::optional<servedState> served;
    bool servedUnproved = false;  // a manifest is served but does not verify with pinned-key
    std::string servedProblem;
    std::string manifestPath;
};

// Version 10.9.4 gives "release-10.9.4". renewRelease passes a copy of the release file with the
// served version put in, and so lands in the folder that the release of that version used.
std::string folderName(const releaseFile& file) { return "release-" + file.version; }

// The manifest the origin serves, proved with the pinned key but not judged on its validity:
// an expired one still says which executables the field runs, and renewing it is the point.
Result<std::optional<std::string>> readServedDocument(const releaseFile& file) {
    // A missing root or a missing download folder means an origin without a release, and the
    // answer is an empty optional. Any other error is a failure: taking an unreadable origin for
    // an empty one would let signCopies make new executables although browsers run the old ones.
    const fileDescriptor root(::open(file.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return fail("cannot open [publish] root " + quoteForMessage(file.root) + ": " + std::strerror(errno));
    }
    // Opened relative to the root's handle and with O_NOFOLLOW, so a link standing in for the
    // download folder is an error and is not followed. The root itself is opened without that flag
    // and may be a link.
    const fileDescriptor download(::openat(root.fd, std::string(kDownloadFolderName).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (download.fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return fail("cannot open the folder download of [publish] root: " + std::string(std::strerror(errno)));
    }
    return readFileAt(download.fd, kManifestName, kMaxManifestBytes, inDownload(kManifestName));
}

Result<signedRelease> proveServed(const std::string& document, const std::string& pinned) {
    const auto key = pinnedKey(pinned);
    if (!key.ok()) return fail("[publish] pinned-key: " + key.error().message);
    // The manifest is judged at its own issue time instead of now. For one issued at second 1000
    // that ended at 2000 and is read at 3000, verification runs with 1000, so its expiry does not
    // count against it. When the field is absent or no number, the time stays 0 and verifyManifest
    // decides on that.
    std::int64_t at = 0;
    // This value is read before anything is proved. It only chooses the moment of judgement; the
    // facts that callers use come from the release that verifyManifest returns.
    if (const auto issued = unverifiedField(document, "orvoStableIssuedAt")) {
        const auto parsed = parseWholeNumber("orvoStableIssuedAt", *issued, "seconds");
        if (parsed.ok()) at = *parsed;
    }
    const auto release = verifyManifest(crypto::bytesOf(document), at, key->publicKey, key->keyId);
    if (!release.ok()) {
        std::string message = release.error().message;
        if (const auto detail = refusalDetail(release.error(), document, at, key->keyId); !detail.empty())
            message += "; " + detail;
        return fail(message);
    }
    return *release;
}

// A signed copy of the served executable `role`, found by its digest: in the origin's download/
// under its pinned name, in [executables] signed-copies, or in this release's own work folder.
struct foundCopy {
    std::string bytes;
    std::string source;
};

// The digest decides, not the name: a file under the right name with other bytes is passed over
// and the search goes on. Finding nothing is a success with an empty optional, which carryOver
// turns into a reason and renewRelease into an error.
Result<std::optional<foundCopy>> findServedCopy(const releaseFile& file, const workFolder* folder, roleKind role,
                                                const std::string& sha256) {
    const std::string pinnedName = pinnedExecutableName(role, sha256);
    const std::string plainName = "orvo-" + std::string(roleText(role)) + ".exe";
    struct place {
        std::string folder;
        std::vector<std::string> names;
    };
    // Places are tried in this order and the first match wins. The origin is asked only for the
    // pinned name; signed-copies, when set, for the pinned name first and then the plain one. The
    // work folder comes last.
    std::vector<place> places{{(std::filesystem::path(file.root) / kDownloadFolderName).string(), {pinnedName}}};
    if (file.signedCopies) places.push_back({*file.signedCopies, {pinnedName, plainName}});
    for (const place& where : places) {
        const fileDescriptor dir(::open(where.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // A folder that cannot be opened counts as one without the copy, as in a first release
        // without a download folder. A read error on a file inside an opened folder, by contrast,
        // ends the search with that error.
        if (dir.fd < 0) continue;
        for (const std::string& name : where.names) {
            const std::string shown = quoteForMessage((std::filesystem::path(where.folder) / name).string());
            auto bytes = readFileAt(dir.fd, name, kMaxExecutableBytes, shown);
            if (!bytes.ok()) return bytes.error();
            if (*bytes && sha256Hex(**bytes) == sha256) return std::optional<foundCopy>(foundCopy{std::move(**bytes), shown});
        }
    }
    // The work folder is read through the workFolder object, under the plain name that signCopies
    // writes. A null folder skips this place.
    if (folder != nullptr) {
        auto bytes = folder->read(plainName, kMaxExecutableBytes);
        if (!bytes.ok()) return bytes.error();
        if (*bytes && sha256Hex(**bytes) == sha256)
            return std::optional<foundCopy>(foundCopy{std::move(**bytes), folder->shown(plainName)});
    }
    return std::optional<foundCopy>();
}

// The one measure for a signed copy, used by carryOver, for copies kept from an earlier run and by
// verifyCopies, so a copy accepted earlier is judged by the same rules later. slot.build must be
// filled already, so checkBuilds has to run first. The request borrows the bytes of both files,
// which stay in the caller's hands until verifyExe returns.
Result<executableVerdict> verdictOn(const releaseWork& work, const slotState& slot, const std::string& copy,
                                    const std::string& copyName, const toolContext& context) {
    verifyExeRequest request;
    request.file = {copyName, spanOf(copy)};
    request.unsignedBuild = executableImage{slot.buildPath, spanOf(slot.build)};
    request.caFile = work.file.caFile;
    request.tsaCaFile = work.file.tsaCaFile;
    request.signerCertificate = work.file.certificate;
    return verifyExe(context, request);
}

// Joins the failed checks as "check: detail; check: detail" and leaves out those that hold.
// Callers use it only after holds() came back false, to say why.
std::string failingLines(const executableVerdict& verdict) {
    std::string lines;
    for (const checkLine& line : verdict.checks)
        if (!line.ok) lines += (lines.empty() ? "" : "; ") + line.check + ": " + line.detail;
    return lines;
}

// Step 1: the builds are the ones this release needs, and the manifest key is the pinned one.
Status checkBuilds(releaseWork& work, const stepLog& log) {
    const releaseFile& file = work.file;
    // Opening the key here shows that the key file or token works before a work folder is made or
    // anything is signed. The handle ends with this function; the manifest step gets the key's
    // location and not this object.
    const auto key = signingKey::open(locationOf(file.manifestKey));
    if (!key.ok()) return fail("[manifest-key]: " + key.error().message);
    const publicIdentity& identity = key->identity();
    // The release file's pinned-key must equal the constant derived from the signing key,
    // character for character. Past this point pinned-key is known to be valid and to belong to
    // the manifest key, which readServed relies on.
    if (identity.pinnedConstant != file.pinnedKey)
        return fail("[publish] pinned-key is not the manifest key's: expected key ID " + identity.keyId +
                    " (the manifest key), found " +
                    (pinnedKey(file.pinnedKey).ok() ? "key ID " + pinnedKey(file.pinnedKey)->keyId
                                                    : std::string("no valid pinned key")) +
                    " (pinned-key)");
    for (slotState& slot : work.slots) {
        const std::string name = std::string(roleText(slot.role)) + " build " + quoteForMessage(slot.buildPath);
        auto bytes = readExecutableFile("", name, slot.buildPath);
        if (!bytes.ok()) return bytes.error();
        const auto info = readBuildInformation(bytes->bytes, name);
        if (!info.ok()) return info.error();
        // The expected key comes from the opened manifest key, and the role from the slot. Setup
        // and updater paths swapped in the release file therefore fail the agreement, as does a
        // build made for another origin or another key.
        const expectedBuild expected{slot.role, file.origin, "[publish] origin", pinnedPublicKey{identity.publicKey, identity.keyId},
                                     "the manifest key"};
        if (auto agrees = checkBuildAgreement(*info, name, expected); !agrees.ok()) return agrees;
        const auto image = windowsExecutable::parse(bytes->bytes);
        if (const auto table = image->certificateTable(); !table.ok() || *table)
            return fail(name + " is already signed; [executables] names the unsigned builds, which release signs");
        // From here on the run works with these bytes: signing, the trace from copy to build and
        // the digests in messages all use slot.build, so replacing the file at buildPath during
        // the run changes nothing.
        slot.build.assign(bytes->bytes.begin(), bytes->bytes.end());
    }
    log.line("builds", "setup and updater builds for " + file.origin + ", pinning key ID " + identity.keyId +
                           ", the manifest key's and pinned-key's");
    return {};
}

// osslsigncode with its output in the work folder's log, which the tool opened itself; the files
// it reads and writes are named through the folder's handle, so no path rebuilt from a name can
// lead elsewhere. Ended, and reaped, when it has not finished within `timeoutSeconds`.
enum class signingEnd { done, failed, timedOut };

// Three ends are told apart from an error: done is exit status 0, failed any other end, timedOut a
// run that was killed. An error means the program could not be started or waited for, which
// signCopy does not try again with another URL.
Result<signingEnd> runOsslsigncode(const std::vector<std::string>& arguments, int folder, int log, std::int64_t timeoutSeconds) {
    // The pointers borrow the strings in `arguments`, which outlives the call. posix_spawnp takes
    // char* for historical reasons and does not change the texts, hence the cast; the list must
    // end in a null pointer.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as standard input, a question from osslsigncode meets end of file at once
    // instead of waiting on the terminal of whoever started the release.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The actions run in the order they were added. Both copies of the log descriptor must come
    // before the folder is put on 3, because the log itself may be descriptor 3 in this process
    // and would be replaced.
    posix_spawn_file_actions_adddup2(&actions, log, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, log, STDERR_FILENO);
    // dup2 clears close-on-exec: the child sees the work folder as descriptor 3.
    posix_spawn_file_actions_adddup2(&actions, folder, 3);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number and need not set errno, so the message is made from
    // the return value.
    if (spawned != 0) return fail(std::string("cannot run osslsigncode: ") + std::strerror(spawned));
    // The steady clock does not jump when the system time is corrected, so the allowed time is
    // neither cut short nor stretched.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        // With WNOHANG the call returns 0 while the child still runs. It comes before the deadline
        // test, so a child that has just ended counts as ended even if the time is up as well.
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) break;
        if (ended < 0 && errno != EINTR) return fail(std::string("cannot wait for osslsigncode: ") + std::strerror(errno));
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            // SIGKILL ends the child but leaves its entry until it is waited for, so this call
            // blocks until it is reaped; the empty loop repeats it when a signal interrupts. It
            // also means that osslsigncode no longer writes to the partial file when signCopy
            // removes it for the next URL.
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return signingEnd::timedOut;
        }
        const timespec pause{0, 20'000'000};
        ::nanosleep(&pause, nullptr);
    }
    // An exit status exists only after a normal exit, so WIFEXITED is tested first. A crash or a
    // foreign signal counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? signingEnd::done : signingEnd::failed;
}

std::vector<std::string> signingArguments(const releaseFile& file, const std::string& url, const std::string& in,
                                          const std::string& out) {
    std::vector<std::string> args{"osslsigncode", "sign", "-certs", file.certificate};
    const releaseKey& key = file.codeSigningKey;
    // Without a private key file, the module, token label and key label are all dereferenced
    // below, so a release file without that key must carry all three.
    if (key.privateKey) {
        args.insert(args.end(), {"-key", *key.privateKey});
    } else {
        // Debian's PKCS#11 engine (libengine-pkcs11-openssl) is found by its ID; the PIN is read
        // by osslsigncode from its file, never given on a command line.
        args.insert(args.end(), {"-pkcs11module", *key.pkcs11Module, "-key",
                                 "pkcs11:token=" + *key.tokenLabel + ";object=" + *key.keyLabel + ";type=private"});
    }
    // Holds for both kinds of key: -readpass names a file with the password of the key file or the
    // PIN of the token, and is left out when there is none.
    if (key.pinFile) args.insert(args.end(), {"-readpass", *key.pinFile});
    // The 3 must match the descriptor that runOsslsigncode sets up for the folder. An input named
    // ".orvo-setup.exe.unsigned" becomes "/dev/fd/3/.orvo-setup.exe.unsigned", which is looked up
    // in the opened folder wherever its path points by then. -ts asks the authority for an RFC
    // 3161 time stamp.
    args.insert(args.end(), {"-h", "sha256", "-n", "Orvo Browser", "-ts", url, "-in", "/dev/fd/3/" + in, "-out", "/dev/fd/3/" + out});
    return args;
}

// A new signed copy of the build, trying each time-stamp authority in turn.
Status signCopy(releaseWork& work, slotState& slot, const stepLog& log) {
    const workFolder& folder = *work.folder;
    // Two helper names beside the final one, such as ".orvo-setup.exe.unsigned" and
    // ".orvo-setup.exe.signing". The final name gets its bytes only after osslsigncode has
    // succeeded, so a killed run leaves no half-signed file where the next run looks for a
    // finished copy.
    const std::string unsignedName = "." + slot.copyName + ".unsigned";
    const std::string partial = "." + slot.copyName + ".signing";
    // osslsigncode reads the bytes the builds step checked, not whatever the build's name holds by now.
    if (auto staged = folder.write(unsignedName, slot.build, 0600, true); !staged.ok()) return staged;
    auto opened = folder.openLog(kLogName);
    if (!opened.ok()) return opened.error();
    const fileDescriptor logFile(*opened);
    std::vector<std::string> problems;
    // The time limit applies to each URL separately: with three URLs and a limit of 60 seconds,
    // one copy can take about three minutes before the step gives up. The first success ends the
    // loop.
    for (const std::string& url : work.file.timestampUrls) {
        // A partial file may be left from a killed run or from the URL before. Removing it first
        // means that whatever is read after a success was written by this attempt.
        if (auto removed = folder.remove(partial); !removed.ok()) return removed;
        const auto ended =
            runOsslsigncode(signingArguments(work.file, url, unsignedName, partial), folder.fd(), logFile.fd, work.file.timestampTimeoutSeconds);
        if (!ended.ok()) return ended.error();
        if (*ended == signingEnd::done) {
            auto bytes = folder.read(partial, kMaxExecutableBytes);
            if (!bytes.ok()) return bytes.error();
            // An exit status of 0 alone is not taken as proof of a signature; a run that left no
            // file ends the step with an error.
            if (!*bytes) return fail("osslsigncode left no signed copy " + folder.shown(partial));
            // Written again on a handle of this run's own, with the mode a web server can read.
            if (auto placed = folder.write(slot.copyName, **bytes, kSignedCopyMode, false); !placed.ok()) return placed;
            (void)folder.remove(partial);
            (void)folder.remove(unsignedName);
            // The move empties `bytes`, so it has to follow the write above. The copy is not
            // judged here; verifyCopies does that in the next step.
            slot.copy = std::move(**bytes);
            slot.copySource = folder.shown(slot.copyName);
            log.line("authenticode", slot.copySource + " signed, with a timestamp from " + url + "; the build is unchanged");
            return {};
        }
        // A timeout is logged at once, since the run goes on and would otherwise seem to hang. A
        // plain failure is kept for the closing error, which is shown only if no URL works;
        // osslsigncode's own words are in the log file.
        if (*ended == signingEnd::timedOut) {
            problems.push_back(url + " did not answer within " + std::to_string(work.file.timestampTimeoutSeconds) + " seconds");
            log.line("authenticode", "the time-stamp authority " + url + " did not answer within " +
                                         std::to_string(work.file.timestampTimeoutSeconds) +
                                         " seconds (timestamp-timeout); osslsigncode was ended");
        } else {
            problems.push_back(url + ": osslsigncode failed");
        }
    }
    (void)folder.remove(partial);
    (void)folder.remove(unsignedName);
    std::string joined;
    for (const std::string& problem : problems) joined += (joined.empty() ? "" : "; ") + problem;
    return fail("cannot sign " + quoteForMessage(slot.buildPath) + " with any of timestamp-urls (" + joined +
                "); osslsigncode's output is in " + folder.shown(kLogName));
}

// What the field runs, when the served manifest pins executables made from these builds and
// signed with the configured certificate; otherwise why not, per executable.
struct carryVerdict {
    // Starts as true and is turned off by the first executable that does not carry over. The other
    // one is still examined, so the reasons name both when both fail.
    bool carried = true;
    std::vector<std::string> reasons;
};

// Needs work.served, the open work folder and the builds from the first step. A copy that is
// absent or does not match is a reason in the verdict; an error is returned only when looking or
// checking itself could not be done.
Result<carryVerdict> carryOver(releaseWork& work, const toolContext& context) {
    carryVerdict verdict;
    const signedRelease& served = work.served->release;
    for (slotState& slot : work.slots) {
        const std::string& pinned = slot.role == roleKind::setup ? served.setupSha256 : served.updaterSha256;
        const std::string role(roleText(slot.role));
        const auto found = findServedCopy(work.file, &*work.folder, slot.role, pinned);
        if (!found.ok()) return found.error();
        if (!*found) {
            verdict.carried = false;
            verdict.reasons.push_back("the signed " + role + " that the served manifest pins (SHA-256 " + pinned +
                                      ") is found neither as download/" + pinnedExecutableName(slot.role, pinned) +
                                      " nor in [executables] signed-copies");
            continue;
        }
        const auto checked = verdictOn(work, slot, (*found)->bytes, (*found)->source, context);
        if (!checked.ok()) return checked.error();
        if (!checked->holds()) {
            verdict.carried = false;
            verdict.reasons.push_back("the served " + role + " (SHA-256 " + pinned + ") does not carry over: " +
                                      failingLines(*checked) + "; the new " + role + " build's SHA-256 is " +
                                      sha256Hex(slot.build));
            continue;
        }
        // Filled per slot, so after a verdict of "not carried" one slot may hold a served copy and
        // the other none. signCopies clears both before it goes on.
        slot.copy = std::move((*found)->bytes);
        slot.copySource = (*found)->source;
    }
    return verdict;
}

// Step 2: the signed copies, carried over from the served release or made once.
Status signCopies(releaseWork& work, const stepLog& log, const toolContext& context) {
    if (work.servedUnproved && !work.file.changeExecutables)
        return fail("the served download/latest.yml does not verify with [publish] pinned-key (" + work.servedProblem +
                    "), so the executables the field runs are unknown; a new manifest key needs new executables: set "
                    "[executables] change = true");
    if (work.servedUnproved)
        log.line("authenticode", "[executables] change = true: the served manifest does not verify with [publish] "
                                 "pinned-key (" + work.servedProblem + "); this release changes the manifest key, and "
                                 "every installed updater refuses its manifest: installations move only through the "
                                 "new setup");
    // Past the two cases above, the manifest is either proved or absent. With a proved one,
    // carrying over is tried even when change = true. That makes a second run after a changed
    // release work: the served manifest then pins the new copies, they match the builds, and
    // nothing is signed again.
    if (work.served) {
        const auto verdict = carryOver(work, context);
        if (!verdict.ok()) return verdict.error();
        if (verdict->carried) {
            if (work.file.changeExecutables)
                log.line("authenticode", "[executables] change = true, but these builds are the served executables' own, "
                                         "signed with [code-signing] certificate: nothing changes");
            for (slotState& slot : work.slots) {
                // The work folder holds what this release pins, for check-origin and for the next run.
                const auto there = work.folder->read(slot.copyName, kMaxExecutableBytes);
                if (!there.ok()) return there.error();
                // The file is written only when it is absent or differs, so a repeated run leaves
                // a correct copy as it is.
                if (!*there || **there != slot.copy)
                    if (auto kept = work.folder->write(slot.copyName, slot.copy, kSignedCopyMode, true); !kept.ok()) return kept;
                log.line("authenticode", "the served " + std::string(roleText(slot.role)) + " " + slot.copySource +
                                             " (SHA-256 " + sha256Hex(slot.copy) +
                                             ") is signed from this build; carried over, not signed again");
            }
            return {};
        }
        std::string reasons;
        for (const std::string& reason : verdict->reasons) reasons += (reasons.empty() ? "" : "; ") + reason;
        // The default is to refuse: new executables stop the updaters already installed, so a
        // rebuilt or missing executable must not lead to new signatures unless the release file
        // asks for it.
        if (!work.file.changeExecutables)
            return fail(reasons + ". Every installed updater runs the executables the served manifest pins: release "
                                  "them unchanged, or set [executables] change = true to sign and pin new ones");
        // Both copies go, including one that would have carried over, so a change replaces setup
        // and updater together from what the work folder holds or from a new signature.
        for (slotState& slot : work.slots) slot.copy.clear();
        log.line("authenticode", "[executables] change = true: new executables replace the served ones (" + reasons + ")");
    }
    // Reached in three cases: an empty origin, a served manifest that could not be proved, or one
    // whose executables do not carry over, the last two only with change = true. Each slot is
    // settled alone, so a run stopped after the setup was signed keeps it and signs just the
    // updater.
    for (slotState& slot : work.slots) {
        auto kept = work.folder->read(slot.copyName, kMaxExecutableBytes);
        if (!kept.ok()) return kept.error();
        if (*kept) {
            // Made by an earlier run: kept when it is this build plus a signature, never signed again.
            const auto verdict = verdictOn(work, slot, **kept, work.folder->shown(slot.copyName), context);
            if (!verdict.ok()) return verdict.error();
            // A copy that fails is neither overwritten nor signed over; the step stops and names
            // it. The usual cause is a build replaced after an earlier run had signed the old one.
            if (!verdict->holds())
                return fail("the signed copy " + work.folder->shown(slot.copyName) + " from an earlier run does not hold (" +
                            failingLines(*verdict) + "); remove it to sign the build anew");
            slot.copy = std::move(**kept);
            slot.copySource = work.folder->shown(slot.copyName);
            log.line("authenticode", slot.copySource + " is already signed from this build; kept");
            continue;
        }
        if (auto signedCopy = signCopy(work, slot, log); !signedCopy.ok()) return signedCopy;
    }
    // Logged after signing because the warning names the new updater's digest, which does not
    // exist before.
    if (work.served && work.file.changeExecutables)
        log.line("authenticode", "what this means for installed browsers: once this manifest is out, every installed "
                                 "updater other than the new one (SHA-256 " + sha256Hex(work.slots[1].copy) +
                                 ") stops with \"this installer/updater does not match the publisher's locked binary\" "
                                 "until the browser fetches the pinned updater, download/" +
                                 pinnedExecutableName(roleKind::updater, sha256Hex(work.slots[1].copy)) +
                                 ", and every copy of the old setup stops likewise");
    return {};
}

// Step 3: each copy as Windows checks it, traced to its build and to the configured certificate.
Status verifyCopies(const releaseWork& work, const stepLog& log, const toolContext& context) {
    // Copies made by signCopy in this run are judged here for the first time; carried and kept
    // ones are judged again. It works on slot.copy, the bytes that the next steps pin and publish.
    for (const slotState& slot : work.slots) {
        const auto verdict = verdictOn(work, slot, slot.copy, slot.copySource, context);
        if (!verdict.ok()) return verdict.error();
        if (!verdict->holds()) return fail("the signed copy " + slot.copySource + " fails verify-exe: " + failingLines(*verdict));
        std::string signer;
        for (const auto& [field, value] : verdict->signer)
            if (field == "signer") signer = ", signed by " + value;
        log.line("verify-exe", slot.copySource + ": " + std::to_string(verdict->checks.size()) + " checks hold; it is " +
                                   quoteForMessage(slot.buildPath) + " plus its signature" + signer + "; SHA-256 " +
                                   sha256Hex(slot.copy));
    }
    return {};
}

// The SHA-512 is in base64, the form the manifest's sha512 field uses, so the two are compared as
// text.
struct installerFacts {
    std::int64_t size = 0;
    std::string sha512;
};

// The file is hashed chunk by chunk and never held whole in memory, unlike the executables. A file
// above kMaxInstallerSize or one that is not regular is an error.
Result<installerFacts> digestInstaller(const std::string& path) {
    crypto::Sha512 digest;
    const auto size = streamRegularFile("", "installer", path, kMaxInstallerSize, "",
                                        [&digest](std::span<const std::uint8_t> chunk) { digest.update(chunk); });
    if (!size.ok()) return size.error();
    return installerFacts{*size, encodeBase64(digest.finish())};
}

// The record is compared as one whole text with a fresh one, so both sides must come from this
// function; after a change of its form, an old record would read as a changed installer.
std::string recordOf(const installerFacts& facts) {
    return "size=" + std::to_string(facts.size) + "\nsha512=" + facts.sha512 + "\n";
}

// Whether the manifest an earlier run made still fits: this version, these copies, this
// installer, this key, and at least a day of validity left.
bool keptManifestFits(const releaseWork& work, const std::string& document, const installerFacts& installer,
                      const toolContext& context) {
    // Every doubt gives false and not an error, since the answer to an unfit manifest is simply to
    // sign a new one. valid-days and expires-at are not compared, so changing them alone keeps an
    // earlier manifest that still fits.
    const auto key = pinnedKey(work.file.pinnedKey);
    if (!key.ok()) return false;
    const auto release = verifyManifest(crypto::bytesOf(document), context.nowUnixSeconds(), key->publicKey, key->keyId);
    if (!release.ok() || release->version != work.file.version) return false;
    // With an end at second 100000 and the time at 20000, 80000 seconds are left, below 86400, so
    // the manifest is signed again even though it is still valid.
    if (release->expiresAt - context.nowUnixSeconds() < kMinValidSeconds) return false;
    if (sha256Hex(work.slots[0].copy) != release->setupSha256 || sha256Hex(work.slots[1].copy) != release->updaterSha256)
        return false;
    return installer.size == release->size && installer.sha512 == release->sha512;
}

// The version is a parameter of its own because renewRelease signs for the served version while
// the release file may already name the next one. The installer path differs likewise: a renewal
// signs over the origin's own file.
signRequest manifestRequest(const releaseFile& file, const std::string& installer, const std::string& version,
                            const signedExecutable& setup, const signedExecutable& updater) {
    signRequest request;
    request.key = locationOf(file.manifestKey);
    request.installer = installer;
    request.setup = setup;
    request.updater = updater;
    request.version = version;
    request.validDays = file.validDays;
    request.expiresAt = file.expiresAt;
    return request;
}

// Step 4: the manifest over the installer and the signed copies, through sign's own checks.
Status makeManifest(releaseWork& work, bool dryRun, const stepLog& log, const toolContext& context) {
    const workFolder& folder = *work.folder;
    // Read before signing and compared with the signed result below. The installer is thus read
    // twice, and a file replaced between the two readings is noticed.
    const auto installer = digestInstaller(work.file.installer);
    if (!installer.ok()) return installer.error();
    std::string changed;
    if (!dryRun) {
        // A difference from the dry run does not stop the release; it is only added to the line
        // about the new signature. A manifest kept from the dry run cannot fit a changed
        // installer, so a change leads to signing, where the note is shown.
        const auto record = folder.read(kDryRunRecord, 4096);
        if (!record.ok()) return record.error();
        if (*record && **record != recordOf(*installer))
            changed = "; the installer " + quoteForMessage(work.file.installer) +
                      " changed since the dry run (it is signed as it is now: " + std::to_string(installer->size) +
                      " bytes, SHA-512 " + installer->sha512 + ")";
    }
    const auto kept = folder.read(kManifestName, kMaxManifestBytes + 1);
    if (!kept.ok()) return kept.error();
    if (*kept && keptManifestFits(work, **kept, *installer, context)) {
        log.line("manifest", folder.shown(kManifestName) + " from an earlier run fits this release; kept");
    } else {
        const auto signedManifest = signManifest(
            context, manifestRequest(work.file, work.file.installer, work.file.version, {work.slots[0].copySource, work.slots[0].copy},
                                     {work.slots[1].copySource, work.slots[1].copy}));
        if (!signedManifest.ok()) return fail("sign: " + signedManifest.error().message);
        // signManifest read the installer itself. If its size or digest is not the one measured at
        // the start of this step, the file was changing, and the manifest is dropped before it
        // reaches the work folder.
        if (signedManifest->release.sha512 != installer->sha512 || signedManifest->release.size != installer->size)
            return fail("the installer " + quoteForMessage(work.file.installer) + " changed while it was read; run again");
        if (auto written = folder.write(kManifestName, signedManifest->manifest, 0644, true); !written.ok()) return written;
        log.line("manifest", folder.shown(kManifestName) + " signed for release " + work.file.version + changed);
    }
    if (dryRun) {
        // Written last, so the record exists only after a dry run whose manifest step got this
        // far.
        if (auto recorded = folder.write(kDryRunRecord, recordOf(*installer), 0600, true); !recorded.ok()) return recorded;
    }
    return {};
}

// Fetches the installer through one edge, whole, and checks it as signed: an edge that has
// answered this way holds every slice of it, so it can serve it even while the origin is away.
Status warmEdge(const std::string& edge, const releaseFile& file, const signedRelease& release) {
    const originClient client(edge, file.checkCaFile);
    const std::string path = installerPath(release.path);
    std::string lastProblem;
    for (int attempt = 1; attempt <= kWarmAttempts; ++attempt) {
        // Digest and size start afresh with each attempt; bytes from a broken answer must not
        // count towards the next one.
        crypto::Sha512 digest;
        std::int64_t size = 0;
        // Returning false stops the transfer as soon as more has come than was signed. With a
        // signed size of 1000 and chunks of 600, the second chunk makes 1200 and ends it, so a
        // wrong or endless answer is not read to its end.
        const auto response = client.get(path, {}, [&](std::span<const std::uint8_t> chunk) {
            digest.update(chunk);
            size += static_cast<std::int64_t>(chunk.size());
            return size <= release.size;
        }, false);
        if (!response.ok()) {
            lastProblem = response.error().message;
        } else if (response->head.status != 200) {
            lastProblem = "GET " + edge + path + ": HTTP " + std::to_string(response->head.status);
            // Waiting helps only against a remembered 404; other problems are tried again at once.
            // After the last attempt there is nothing to wait for.
            if (response->head.status == 404 && attempt < kWarmAttempts) std::this_thread::sleep_for(kWarmAfterNotFound);
        } else if (size != release.size || encodeBase64(digest.finish()) != release.sha512) {
            lastProblem = "GET " + edge + path + ": not the installer as signed (" + std::to_string(size) + " bytes)";
        } else {
            return {};
        }
    }
    return fail("warm " + edge + ": " + lastProblem + "; the manifest was not replaced");
}

std::vector<publishedExecutable> executablesOf(const releaseWork& work) {
    return {{roleKind::setup, work.slots[0].copy}, {roleKind::updater, work.slots[1].copy}};
}

Status publishStep(const releaseWork& work, bool dryRun, const stepLog& log, const toolContext& context) {
    publishRequest request;
    request.root = work.file.root;
    request.pinned = work.file.pinnedKey;
    request.manifest = work.manifestPath;
    request.installer = work.file.installer;
    request.executables = executablesOf(work);
    request.dryRun = dryRun;
    // change = true over a manifest that the new pinned key cannot prove is a new manifest key on
    // purpose; the builds step has already said what that does to the field.
    request.allowKeyChange = work.servedUnproved && work.file.changeExecutables;
    publishHooks hooks;
    // An edge that cannot be filled returns its error from here, before the manifest is replaced,
    // so browsers keep getting the old release. An empty warm list passes without any request.
    hooks.beforeManifest = [&](const signedRelease& release) -> Status {
        for (const std::string& edge : work.file.warm) {
            if (auto warmed = warmEdge(edge, work.file, release); !warmed.ok()) return warmed;
            log.line("warm", edge + " holds " + installerPath(release.path) + " (" + std::to_string(release.size) +
                                 " bytes, SHA-512 as signed)");
        }
        return {};
    };
    // publish's own steps reach the reporter as "publish:<step>", so that a run can be stopped
    // between the installer and the manifest as between release's steps.
    hooks.afterStep = [&](std::string_view step) { log.finished("publish:" + std::string(step)); };
    const auto published = publishRelease(context, request, hooks);
    if (!published.ok()) return published.error();
    // All three results count as success. After "already published" the run still goes on to the
    // check step, so a run stopped between publishing and checking is completed by running it
    // again.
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
Status awaitManifest(const checkTarget& target, const releaseWork& work, const stepLog& log, const toolContext& context) {
    constexpr int kWaitSeconds = 60;
    const auto published = work.folder->read(kManifestName, kMaxManifestBytes + 1);
    if (!published.ok()) return published.error();
    if (!*published) return fail(work.folder->shown(kManifestName) + " disappeared");
    const originClient client(target.url, work.file.checkCaFile, target.connect);
    // Polls with `waited` from 0 to 60: up to 61 requests with 60 pauses of a second between them.
    // The time the requests themselves take comes on top.
    for (int waited = 0;; ++waited) {
        std::string body;
        // At second 1800000000, the third poll passes 1800000000000000002, which still fits well
        // into 64 bits.
        const auto response = client.get(manifestPath(context.nowUnixSeconds() * kNanosecondsPerSecond + waited),
                                         requestHeadersFor(roleKind::updater), [&body](std::span<const std::uint8_t> chunk) {
                                             body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                                             return body.size() <= kMaxManifestBytes;
                                         }, false);
        // The body must match the work folder's manifest byte for byte. A failed request or
        // another status is treated like an old manifest, by waiting, and ends in the same error
        // when the polls run out.
        if (response.ok() && response->head.status == 200 && body == **published) return {};
        if (waited == kWaitSeconds)
            return fail(target.url + " does not serve the published manifest after " + std::to_string(kWaitSeconds) + " seconds");
        if (waited == 0) log.line("check", "waiting for " + target.url + " to serve release " + work.file.version);
        ::sleep(1);
    }
}

Status checkStep(const releaseWork& work, const stepLog& log, const toolContext& context) {
    // Indexed by the numeric value of checkVerdict, so the order must follow that enum: ok,
    // warning, failed. The texts are padded to one width so that the check names line up.
    static constexpr std::string_view kLabels[] = {"OK      ", "WARNING ", "FAILED  "};
    for (const checkTarget& target : work.file.check) {
        if (auto served = awaitManifest(target, work, log, context); !served.ok()) return served;
        checkOriginRequest request;
        request.origin = target.url;
        request.pinned = work.file.pinnedKey;
        request.caFile = work.file.checkCaFile;
        request.connect = target.connect;
        // The bytes that were verified and published, not whatever the work folder holds by now.
        for (const slotState& slot : work.slots) request.executables.push_back({slot.role, slot.copySource, slot.copy});
        checkOriginReporter reporter;
        reporter.line = [&log](const originCheck& check) {
            log.raw(std::string(kLabels[static_cast<int>(check.verdict)]) + check.check + ": " + check.detail);
        };
        const std::string shown = target.url + (target.connect ? " through " + *target.connect : std::string());
        const auto checked = checkOrigin(context, request, reporter);
        // An error here means that the check could not be carried out; a check that ran and found
        // faults comes back as a verdict and is handled below.
        if (!checked.ok()) return fail("check-origin " + shown + ": " + checked.error().message);
        const checkVerdict worst = checked->worst();
        log.raw(worst == checkVerdict::ok ? std::string("result: OK")
                                          : worst == checkVerdict::warning ? "result: WARNING" : "result: CRITICAL");
        // A warning lets the release succeed, with the warning lines left in the output; only a
        // failed check fails the step.
        if (worst == checkVerdict::failed) return fail("check-origin " + shown + " fails; see the lines above");
        log.line("check", shown + (worst == checkVerdict::ok ? ": every check holds" : ": holds, with warnings above"));
    }
    return {};
}

// One run of a release at a time: the lock is held for as long as the folder is open.
Status lockWorkFolder(workFolder& folder) {
    // Two refusals are kept apart: an error when the lock could not be tried, and a message to run
    // again when another run holds it. There is no waiting for the other run.
    const auto locked = folder.tryLock(kLockName);
    if (!locked.ok()) return locked.error();
    if (!*locked)
        return fail("another run of this release holds its work folder " + quoteForMessage(folder.path()) +
                    "; nothing was done: run it again once that one has finished");
    return {};
}

// The work folder, private and locked for this run.
Status openWorkFolder(releaseWork& work) {
    auto folder = workFolder::open(work.file.folder, folderName(work.file));
    if (!folder.ok()) return folder.error();
    // The folder moves into `work` before it is locked, so the lock belongs to the object that
    // lives until makeRelease returns. Nothing in the folder may be read or written before the
    // lock is held.
    work.folder.emplace(std::move(*folder));
    if (auto locked = lockWorkFolder(*work.folder); !locked.ok()) return locked;
    work.manifestPath = (std::filesystem::path(work.folder->path()) / kManifestName).string();
    return {};
}

Status readServed(releaseWork& work) {
    const auto document = readServedDocument(work.file);
    if (!document.ok()) return document.error();
    if (!*document) return {};
    const auto release = proveServed(**document, work.file.pinnedKey);
    if (!release.ok()) {
        // Not an error yet: a new manifest key makes this happen on purpose. signCopies decides,
        // and stops unless change = true. As checkBuilds has already matched pinned-key with the
        // manifest key, the cause lies in the served manifest and not in a malformed pinned key.
        work.servedUnproved = true;
        work.servedProblem = release.error().message;
        return {};
    }
    work.served = servedState{**document, *release};
    return {};
}

// Must run before the first step, because checkBuilds loops over these paths and roles. The three
// empty fields are build, copy and copySource, filled by the steps.
void initialiseSlots(releaseWork& work) {
    work.slots[0] = {roleKind::setup, "orvo-setup.exe", work.file.setupExe, {}, {}, {}};
    work.slots[1] = {roleKind::updater, "orvo-updater.exe", work.file.updaterExe, {}, {}, {}};
}

}  // namespace

Result<releaseFile> loadReleaseFile(const std::string& path) {
    auto file = readReleaseFile(path);
    if (!file.ok()) return file;
    // The address given for a check target is converted here, so that a bad one is refused as a
    // faulty release file and not found after publishing, in the last step. A target without one
    // is left as it is.
    for (checkTarget& target : file->check) {
        if (!target.connect) continue;
        auto address = connectAddress(*target.connect);
        if (!address.ok()) return fail(quoteForMessage(path) + ": [publish] \"check\": " + address.error().message);
        target.connect = std::move(*address);
    }
    return file;
}

Result<std::string> makeRelease(const toolContext& context, const releaseRequest& request, const releaseReporter& reporter) {
    const releaseFile& file = request.file;
    const bool dryRun = request.dryRun;
    releaseWork work{file, std::nullopt, {}, std::nullopt, false, {}, {}};
    initialiseSlots(work);
    const stepLog log(context, reporter);

    using step = std::function<Status()>;
    // Run strictly in this order, since each step uses what the one before left in `work`. The
    // names serve twice: as the prefix of an error and as the argument of the reporter's finished
    // call. The functions capture the locals by reference and must not outlive this call.
    const std::pair<std::string_view, step> steps[] = {
        {"builds", [&] { return checkBuilds(work, log); }},
        {"authenticode",
         [&]() -> Status {
             // The work folder is opened only after the builds step has passed, so faulty builds
             // leave no folder behind. The served manifest is read under the lock.
             if (auto opened = openWorkFolder(work); !opened.ok()) return opened;
             if (auto served = readServed(work); !served.ok()) return served;
             return signCopies(work, log, context);
         }},
        {"verify-exe", [&] { return verifyCopies(work, log, context); }},
        {"manifest", [&] { return makeManifest(work, dryRun, log, context); }},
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
        if (auto done = run(); !done.ok()) return fail(std::string(name) + ": " + done.error().message);
        log.finished(name);
    }
    // A complete release has used up the dry run's record; left in place, it would be compared
    // again at the next run. A run that fails keeps it, and a failure to remove it does not undo
    // the release.
    if (!dryRun) (void)work.folder->remove(kDryRunRecord);
    return dryRun ? "release: dry run of " + file.version + " complete; nothing served changed"
                  : "release: " + file.version + " is released";
}

Result<std::string> renewRelease(const toolContext& context, const releaseFile& file, const releaseReporter& reporter) {
    const stepLog log(context, reporter);
    const auto document = readServedDocument(file);
    if (!document.ok()) return document.error();
    if (!*document) return fail("[publish] root serves no release to renew (no download/latest.yml)");
    const auto served = proveServed(**document, file.pinnedKey);
    if (!served.ok())
        return fail("the served download/latest.yml does not verify with [publish] pinned-key: " + served.error().message);
    const std::string& version = served->version;
    const std::string note = version == file.version ? std::string() : " (the release file names " + file.version + ")";
    log.line("renew", "the served release is " + version + note + ", valid until " +
                          utcText(served->expiresAt));

    // The work folder of the served version holds the renewed manifest until it is published.
    releaseFile servedFile = file;
    // Only the copy gets the served version. The caller's release file stays as read, and its own
    // version is used just for the note in the log line.
    servedFile.version = version;
    auto folder = workFolder::open(file.folder, folderName(servedFile));
    if (!folder.ok()) return folder.error();
    if (auto locked = lockWorkFolder(*folder); !locked.ok()) return locked.error();

    std::vector<publishedExecutable> executables;
    signedExecutable copies[2];
    // The tuple's number is the place in `copies`, 0 for the setup and 1 for the updater, as
    // manifestRequest receives them below. Both executables are needed; one that is not found ends
    // the renewal before anything is signed.
    for (const auto& [index, role, pinned] : {std::tuple{0, roleKind::setup, served->setupSha256},
                                              std::tuple{1, roleKind::updater, served->updaterSha256}}) {
        const auto found = findServedCopy(servedFile, &*folder, role, pinned);
        if (!found.ok()) return found.error();
        if (!*found)
            return fail("the signed " + std::string(roleText(role)) + " that the served manifest pins (SHA-256 " + pinned +
                        ") is found neither as download/" + pinnedExecutableName(role, pinned) +
                        " nor in [executables] signed-copies");
        // The bytes are used twice, for signing and for publishing. This line has to come before
        // the move below, which leaves the found copy without them.
        copies[index] = {(*found)->source, (*found)->bytes};
        executables.push_back({role, std::move((*found)->bytes)});
    }
    // The installer is the one in the origin's download folder, under the path in the served
    // manifest, and not [publish]'s own installer setting, which may already point to the next
    // release.
    const std::string installer = (std::filesystem::path(file.root) / kDownloadFolderName / served->path).string();
    const auto renewed = signManifest(context, manifestRequest(file, installer, version, copies[0], copies[1]));
    if (!renewed.ok()) return fail("sign: " + renewed.error().message);
    const signedRelease& fresh = renewed->release;
    // signManifest computed these values from the files as they are now. Comparing them with the
    // proved manifest keeps a renewal from putting a signature on content other than what is
    // already served.
    if (fresh.sha512 != served->sha512 || fresh.size != served->size || fresh.setupSha256 != served->setupSha256 ||
        fresh.updaterSha256 != served->updaterSha256)
        return fail("the served installer or executables no longer match the served manifest; nothing was published");
    // An expires-at left unchanged in the release file gives the same end as before, and equal is
    // refused too: such a manifest would not extend anything.
    if (fresh.expiresAt <= served->expiresAt)
        return fail("the fresh validity ends at " + utcText(fresh.expiresAt) +
                    ", no later than the served manifest's " + utcText(served->expiresAt) +
                    "; nothing was published");
    if (auto written = folder->write(kManifestName, renewed->manifest, 0644, true); !written.ok()) return written.error();
    log.line("renew", folder->shown(kManifestName) + " signed for release " + version + ", valid until " +
                          utcText(fresh.expiresAt) + "; installer and executables unchanged");

    // No hooks are passed, so no edge is filled: the installer is the one already served.
    // allowKeyChange keeps its default, since the manifest was proved with pinned-key above.
    publishRequest request;
    request.root = file.root;
    request.pinned = file.pinnedKey;
    request.manifest = (std::filesystem::path(folder->path()) / kManifestName).string();
    request.installer = installer;
    request.executables = std::move(executables);
    const auto published = publishRelease(context, request);
    if (!published.ok()) return published.error();
    return "renew: release " + version + " is valid until " + utcText(fresh.expiresAt);
}

namespace {

// Puts back the line feed that the last line comes without. A failed step becomes an ordinary
// failure; usage errors are returned by the callers before they get here.
outcome asOutcome(const Result<std::string>& result) {
    if (!result.ok()) return failure(result.error().message);
    return success(*result + "\n");
}

}  // namespace

outcome runRelease(const toolContext& context, std::span<const std::string> args) {
    static constexpr std::string_view kFlags[] = {"--dry-run"};
    const auto parsed = parseArguments(args, {}, 1, kFlags);
    if (!parsed.ok()) return usageError(parsed.error().message);
    // Asked before the test for a release file, so that --help works alone.
    if (parsed->help) return success(std::string(kHelp));
    if (parsed->positionals.empty()) return usageError("missing the release file, FILE.toml");
    auto file = loadReleaseFile(parsed->positionals.front());
    if (!file.ok()) return usageError(file.error().message);
    // The empty reporter sends the lines to standard output. It and the request are temporaries
    // that live until the whole expression ends, which covers the references kept inside
    // makeRelease.
    return asOutcome(makeRelease(context, {std::move(*file), parsed->flag("--dry-run")}, {}));
}

outcome runRenew(const toolContext& context, std::span<const std::string> args) {
    // At most one positional and no flags of its own: --dry-run is not offered here.
    const auto parsed = parseArguments(args, {}, 1);
    if (!parsed.ok()) return usageError(parsed.error().message);
    if (parsed->help) return success(std::string(kRenewHelp));
    if (parsed->positionals.empty()) return usageError("missing the release file, FILE.toml");
    const auto file = loadReleaseFile(parsed->positionals.front());
    if (!file.ok()) return usageError(file.error().message);
    return asOutcome(renewRelease(context, *file, {}));
}

}  // namespace orvo::tool
