// orvo-release publish: one release into an origin's folder, in the only order that never lets a
// client read a manifest whose installer is missing or partial. Every file is reached through
// the descriptor of the folder it lives in, never by a path rebuilt later, so that a folder or a
// link swapped in between two steps cannot redirect a write.
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "arguments.h"
#include "base64.h"
#include "commands.h"
#include "crypto.h"
#include "executable_options.h"
#include "local_files.h"
#include "manifest.h"
#include "manifest_fields.h"
#include "origin_layout.h"
#include "payload.h"
#include "protocol.h"
#include "publish.h"
#include "time_stamp.h"
#include "utc_text.h"
#include "version.h"

namespace orvo::tool {
namespace {

constexpr std::string_view kHelp =
    "Usage:\n"
    "  orvo-release publish --root DIR --pinned-key B64 [--allow-rollback] [--allow-key-change]\n"
    "                       [--min-valid-hours N] [--setup-exe FILE] [--updater-exe FILE]\n"
    "                       [--lock-wait SECONDS] MANIFEST INSTALLER\n"
    "\n"
    "Publishes one release into the release origin's folder DIR (local or a mounted share), so\n"
    "that the origin serves DIR/download/latest.yml and DIR/download/<path>. DIR is locked for the\n"
    "whole run through DIR/.orvo-publish.lock, a file of the publisher's own (mode 600): a second\n"
    "publish into it waits for the first, at most SECONDS (default 600), and names the process\n"
    "that holds it. In this order, one line per step:\n"
    "  1. MANIFEST must pass the clients' own check with the pinned key B64, now, stay valid for at\n"
    "     least N hours more (default 24, at most 2160), INSTALLER must have the size and SHA-512\n"
    "     it signs, and the signed executables of --setup-exe and --updater-exe the SHA-256 it\n"
    "     pins for their role; nothing is written otherwise.\n"
    "  2. A manifest of an older release than the published one is refused, unless\n"
    "     --allow-rollback is given; one signed with another key than the published one is\n"
    "     refused, unless --allow-key-change is given.\n"
    "  3. The installer is written to DIR/download/<path> under a temporary name, flushed and\n"
    "     renamed. A file already there is kept when it is identical and refused when it is not:\n"
    "     a published file never changes.\n"
    "  4. The file now at that name is checked again by size and SHA-512.\n"
    "     The executables go the same way to DIR/download/orvo-setup-<sha256>.exe and\n"
    "     orvo-updater-<sha256>.exe, so that any installation can fetch the updater the manifest\n"
    "     pins; a file there must hold exactly those bytes.\n"
    "  5. Only then is DIR/download/latest.yml replaced, atomically (temporary name, flush, rename),\n"
    "     in the folder that was checked; a manifest identical to the one served is left alone.\n"
    "Older installers and executables stay, for clients in the middle of a download and for\n"
    "installations that still need them. Interrupted at any point, the origin serves either the old\n"
    "release or the new one. What publish writes is readable by everyone (files 644, a folder\n"
    "download that it makes 755), whatever the umask; a file it keeps that others cannot read is\n"
    "refused.\n"
    "\n"
    "Exit codes: 0 published, 1 refused or failed (the reason on standard error), 2 usage error.\n";

constexpr std::size_t kCopyChunk = 1 << 20;
// Files the origin serves to everyone: readable by the web server, whoever it runs as.
constexpr mode_t kPublishedMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;

// One finished line on standard output at once, so that a run that dies shows how far it got.
void stepDone(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

Error systemError(std::string_view action, std::string_view what, int error) {
    return fail(std::string(action) + " " + std::string(what) + ": " + std::strerror(error));
}

struct fileFacts {
    std::int64_t size = 0;
    std::string sha512;  // canonical base64, as the manifest writes it
};

// Size and SHA-512 of what the descriptor holds, read from its start; at most `limit` bytes are
// read, so a file that does not stop growing cannot keep the tool busy.
Result<fileFacts> digestOpenFile(int fd, std::string_view what, std::int64_t limit) {
    crypto::Sha512 digest;
    std::vector<std::uint8_t> buffer(kCopyChunk);
    std::int64_t total = 0;
    while (total <= limit) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return systemError("cannot read", what, errno);
        if (n == 0) break;
        digest.update(std::span(buffer.data(), static_cast<std::size_t>(n)));
        total += n;
    }
    return fileFacts{total, encodeBase64(digest.finish())};
}

struct existingFile {
    int fd = -1;
    mode_t mode = 0;
};

// A regular file opened for reading without following a final symbolic link; nullopt when
// there is none of that name.
Result<std::optional<existingFile>> openExisting(int folder, std::string_view name, std::string_view what) {
    const int fd = ::openat(folder, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return std::optional<existingFile>();
    if (fd < 0 && errno == ELOOP) return fail(std::string(what) + " is a symbolic link; the origin serves files only");
    if (fd < 0) return systemError("cannot open", what, errno);
    struct stat facts {};
    if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
        ::close(fd);
        return fail(std::string(what) + " is not a regular file");
    }
    return std::optional<existingFile>(existingFile{fd, facts.st_mode});
}

std::string octalMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%03o", static_cast<unsigned>(mode & 07777));
    return text;
}

// A file that publish keeps is served as it is: one that the web server cannot read (a copy made
// by hand with mode 600, say) would answer 403 to every client, so it is refused rather than
// changed behind its owner's back.
Status readableByEveryone(const existingFile& file, const std::string& what) {
    if ((file.mode & S_IROTH) != 0) return {};
    return fail(what + " is mode " + octalMode(file.mode) + ", not readable by others, so the web server cannot serve "
                "it: make it readable (chmod 644) and run publish again");
}

Status matchesRelease(const fileFacts& facts, const signedRelease& release, const std::string& what) {
    if (facts.size != release.size)
        return fail(what + " holds " + std::to_string(facts.size) + " bytes, the manifest signs " +
                    std::to_string(release.size));
    if (facts.sha512 != release.sha512) return fail(what + " has another SHA-512 than the manifest signs");
    return {};
}

// A name in the same folder that nothing else uses and that the origin never serves (it starts
// with a dot). A killed run may leave it behind; it is never read.
std::string temporaryName(std::string_view finalName) {
    return "." + std::string(finalName) + ".partial-" + std::to_string(::getpid()) + "-" +
           std::to_string(currentUnixSeconds());
}

// Writes `fill`'s output to a new temporary file in `folder`, flushed to disk and closed, and
// returns its name; on failure nothing of it is left.
Result<std::string> writeTemporary(int folder, std::string_view finalName, std::string_view what,
                                   const std::function<Status(int)>& fill) {
    const std::string name = temporaryName(finalName);
    fileDescriptor file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPublishedMode));
    if (file.fd < 0) return systemError("cannot create a temporary file for", what, errno);
    Status written = fill(file.fd);
    // The umask may have taken the others' read bit away; the web server needs it.
    if (written.ok() && ::fchmod(file.fd, kPublishedMode) != 0) written = fail(std::strerror(errno));
    if (written.ok() && ::fsync(file.fd) != 0) written = fail(std::strerror(errno));
    if (written.ok() && file.closeNow() != 0) written = fail(std::strerror(errno));
    if (!written.ok()) {
        ::unlinkat(folder, name.c_str(), 0);
        return fail("cannot write " + std::string(what) + ": " + written.error().message);
    }
    return name;
}

Status copyInstaller(int source, int target, std::int64_t size) {
    std::vector<char> buffer(kCopyChunk);
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(source, buffer.data(), static_cast<std::size_t>(std::min<std::int64_t>(size - done, kCopyChunk)), done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::strerror(errno));
        if (n == 0) return fail("the installer became shorter while it was copied");
        if (auto ok = writeAll(target, std::string_view(buffer.data(), static_cast<std::size_t>(n))); !ok.ok()) return ok;
        done += n;
    }
    return {};
}

// The folder's entries are only durable once the folder itself is flushed. Some file systems
// cannot flush a folder and say so with EINVAL.
Status syncFolder(int folder) {
    if (::fsync(folder) != 0 && errno != EINVAL) return fail(std::string("cannot flush the download folder: ") + std::strerror(errno));
    return {};
}

// One file the origin serves under a name that never changes its content: an installer, or a
// pinned executable.
struct servedFile {
    std::string name;   // in download/
    std::string label;  // what its lines start with
    std::string proof;  // how the second reading proves it, for its line
    std::function<Error(const std::string&)> otherContent;  // the refusal when the name holds something else
    std::function<Status(int)> write;           // fills a new file with it
    std::function<Status(int)> heldBy;          // the open file holds exactly it; else how it differs
};

// Steps 3 and 4 for one file: under its final name, then proved there.
Status placeFile(int download, const servedFile& file, bool dryRun) {
    const std::string what = inDownload(file.name);
    auto existing = download < 0 ? Result<std::optional<existingFile>>(std::optional<existingFile>())
                                 : openExisting(download, file.name, what);
    if (!existing.ok()) return existing.error();
    if (!existing->has_value() && dryRun) {
        stepDone(file.label + ": would be written to " + what + " (dry run)");
        return {};
    }
    if (existing->has_value()) {
        const fileDescriptor kept((*existing)->fd);
        if (!file.heldBy(kept.fd).ok()) return file.otherContent(what);
        if (auto readable = readableByEveryone(**existing, what); !readable.ok()) return readable;
        stepDone(file.label + ": " + what + " is already published, identical; kept");
        if (dryRun) return {};
    } else {
        const auto temporary = writeTemporary(download, file.name, what, file.write);
        if (!temporary.ok()) return temporary.error();
        // Never over an existing name: a file that appeared meanwhile is somebody else's.
        if (::renameat2(download, temporary->c_str(), download, file.name.c_str(), RENAME_NOREPLACE) != 0) {
            const int error = errno;
            ::unlinkat(download, temporary->c_str(), 0);
            if (error == EEXIST) return fail(what + " appeared while it was being written; run publish again");
            return systemError("cannot rename the temporary file to", what, error);
        }
        if (auto synced = syncFolder(download); !synced.ok()) return synced;
        stepDone(file.label + ": written to " + what + " (temporary name, flushed, renamed)");
    }

    auto published = openExisting(download, file.name, what);
    if (!published.ok()) return published.error();
    if (!published->has_value()) return fail(what + " disappeared after it was written");
    const fileDescriptor proved((*published)->fd);
    if (auto held = file.heldBy(proved.fd); !held.ok()) return held;
    stepDone(file.label + ": " + what + " checked again: " + file.proof);
    return {};
}

servedFile installerFile(int source, const signedRelease& release) {
    const std::string what = inDownload(release.path);
    servedFile file;
    file.name = release.path;
    file.label = "installer";
    file.proof = std::to_string(release.size) + " bytes and SHA-512 as signed";
    file.otherContent = [](const std::string& what) {
        return fail(what + " is already published with other content; a published file never changes: publish a new "
                           "version under its own name");
    };
    file.write = [source, size = release.size](int target) { return copyInstaller(source, target, size); };
    file.heldBy = [what, &release](int fd) -> Status {
        const auto facts = digestOpenFile(fd, what, release.size);
        if (!facts.ok()) return facts.error();
        return matchesRelease(*facts, release, what);
    };
    return file;
}

// Whether the open file holds exactly `bytes`, read from its start through its handle.
Status holdsBytes(int fd, std::string_view bytes, const std::string& what) {
    std::vector<char> buffer(kCopyChunk);
    std::size_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return systemError("cannot read", what, errno);
        if (n == 0) break;
        const auto piece = std::string_view(buffer.data(), static_cast<std::size_t>(n));
        if (offset + piece.size() > bytes.size() || bytes.substr(offset, piece.size()) != piece)
            return fail(what + " holds other bytes than the signed executable");
        offset += piece.size();
    }
    if (offset != bytes.size()) return fail(what + " holds " + std::to_string(offset) + " bytes, the signed executable " +
                                            std::to_string(bytes.size()));
    return {};
}

servedFile executableFile(const publishedExecutable& executable, const std::string& sha256) {
    servedFile file;
    file.name = pinnedExecutableName(executable.role, sha256);
    const std::string what = inDownload(file.name);
    file.label = std::string(roleText(executable.role)) + " executable";
    file.proof = std::to_string(executable.bytes.size()) + " bytes, SHA-256 as the manifest pins";
    file.otherContent = [role = std::string(roleText(executable.role))](const std::string& what) {
        return fail(what + " holds other bytes than the " + role +
                    " executable that the manifest pins; a published file never changes: find out what wrote it");
    };
    file.write = [&executable](int target) { return writeAll(target, executable.bytes); };
    file.heldBy = [what, &executable](int fd) { return holdsBytes(fd, executable.bytes, what); };
    return file;
}

// Step 1 for the executables: each role at most once, each what the manifest pins for it.
// Returns the SHA-256 of each, in the request's order.
Result<std::vector<std::string>> checkExecutables(const std::vector<publishedExecutable>& executables,
                                                  const signedRelease& release) {
    std::vector<std::string> digests;
    bool seen[2] = {false, false};
    for (const publishedExecutable& executable : executables) {
        if (executable.role != roleKind::setup && executable.role != roleKind::updater)
            return fail("an executable to publish has no role: only the setup and the updater are pinned");
        const std::string role(roleText(executable.role));
        bool& given = seen[executable.role == roleKind::setup ? 0 : 1];
        if (given) return fail("two " + role + " executables to publish; the manifest pins one");
        given = true;
        if (executable.bytes.empty() || static_cast<std::int64_t>(executable.bytes.size()) > kMaxExecutableBytes)
            return fail("the " + role + " executable holds " + std::to_string(executable.bytes.size()) +
                        " bytes; " + std::string(kExecutableLimitNote));
        const std::string digest = crypto::hexLower(crypto::sha256(crypto::bytesOf(executable.bytes)));
        const std::string_view pinned = expectedSelfDigest(release, executable.role);
        if (digest != pinned)
            return fail("the " + role + " executable has SHA-256 " + digest + ", the manifest pins " + std::string(pinned) +
                        " for the " + role + " role: publish the signed executables the manifest was made over");
        stepDone(role + " executable: SHA-256 as the manifest pins");
        digests.push_back(digest);
    }
    return digests;
}

struct manifestOnOrigin {
    std::string text;
    existingFile facts;  // its mode; the descriptor is closed
};

// The manifest served now, as bytes; nullopt when nothing is published yet. It is not verified:
// it may have expired, which is often why a new one is being published.
Result<std::optional<manifestOnOrigin>> servedManifest(int download) {
    const std::string what = inDownload(kManifestName);
    if (download < 0) return std::optional<manifestOnOrigin>();
    auto opened = openExisting(download, kManifestName, what);
    if (!opened.ok()) return opened.error();
    if (!opened->has_value()) return std::optional<manifestOnOrigin>();
    const fileDescriptor file((*opened)->fd);
    std::string text(kMaxManifestBytes, '\0');
    std::size_t length = 0;
    for (;;) {
        const ssize_t n = readSome(file.fd, text.data() + length, text.size() - length);
        if (n < 0) return systemError("cannot read", what, errno);
        if (n == 0 || (length += static_cast<std::size_t>(n)) == text.size()) break;
    }
    text.resize(length);
    return std::optional<manifestOnOrigin>(manifestOnOrigin{std::move(text), existingFile{-1, (*opened)->mode}});
}

struct originFolders {
    fileDescriptor root{-1};
    fileDescriptor lock{-1};  // held to the end of the run
    fileDescriptor download{-1};  // -1 on a dry run into a root without one
    fileIdentity downloadIdentity;
};

constexpr std::string_view kLockName = ".orvo-publish.lock";

std::string userNamed(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    std::string name = "uid " + std::to_string(uid);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        name = "user " + quoteForMessage(found->pw_name) + " (" + name + ")";
    return name;
}

// The process that holds a lock on the file, from the kernel's table of locks, with its command
// line; only a process of the publisher's (or root's) can, since only they can open the file.
std::string lockHolder(const struct stat& lockFile) {
    char key[64];
    std::snprintf(key, sizeof key, "%02x:%02x:%llu", major(lockFile.st_dev), minor(lockFile.st_dev),
                  static_cast<unsigned long long>(lockFile.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, access, pid, where;
        fields >> number >> kind;
        if (kind == "->") continue;  // a waiter, not the holder
        fields >> advisory >> access >> pid >> where;
        if (kind != "FLOCK" || where != key || pid.empty() || pid == "-1") continue;
        std::ifstream commandFile("/proc/" + pid + "/cmdline");
        std::string command((std::istreambuf_iterator<char>(commandFile)), std::istreambuf_iterator<char>());
        while (!command.empty() && command.back() == '\0') command.pop_back();
        std::replace(command.begin(), command.end(), '\0', ' ');
        constexpr std::size_t kShownCommand = 160;
        if (command.size() > kShownCommand) command = command.substr(0, kShownCommand) + "...";
        return "process " + pid + (command.empty() ? std::string() : " (" + quoteForMessage(command) + ")");
    }
    return "another process of " + userNamed(::geteuid()) + " or of root";
}

// Every publish into the root takes this lock before reading what is served and holds it to the
// end, so two runs can never both decide on the same old state: the later one sees what the
// earlier one published. The lock is taken on a file that only the publisher can open: any user
// can open the root itself (the web server must read it) and hold a lock on that for ever.
Status lockRoot(int root, std::int64_t waitSeconds, fileDescriptor& lock) {
    const std::string what = "the lock file " + std::string(kLockName) + " in --root";
    const std::string makeOwn = "remove it, and publish makes its own (mode 600)";
    lock.fd = ::openat(root, std::string(kLockName).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                       S_IRUSR | S_IWUSR);
    struct stat facts {};
    if (lock.fd < 0) {
        const int error = errno;
        if (error == ELOOP) return fail(what + " is a symbolic link: " + makeOwn);
        if (error == EACCES && ::fstatat(root, std::string(kLockName).c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0 &&
            facts.st_uid != ::geteuid())
            return fail(what + " belongs to " + userNamed(facts.st_uid) + ", who could hold it and stop every publish: " + makeOwn);
        return systemError("cannot open", what, error);
    }
    if (::fstat(lock.fd, &facts) != 0) return systemError("cannot read", what, errno);
    if (!S_ISREG(facts.st_mode)) return fail(what + " is not a regular file: " + makeOwn);
    if (facts.st_uid != ::geteuid())
        return fail(what + " belongs to " + userNamed(facts.st_uid) + ", who could hold it and stop every publish: " + makeOwn);
    if ((facts.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return fail(what + " is mode " + octalMode(facts.st_mode) + ": other users could open it and hold it: " + makeOwn);
    if (facts.st_nlink != 1) return fail(what + " has other names (hard links): " + makeOwn);

    if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno != EWOULDBLOCK) return systemError("cannot lock", what, errno);
    const std::string holder = lockHolder(facts);
    stepDone("lock: " + std::string(kLockName) + " in --root is held by " + holder + "; waiting for it, at most " +
             std::to_string(waitSeconds) + " seconds (--lock-wait)");
    using clock = std::chrono::steady_clock;
    const auto started = clock::now();
    const auto deadline = started + std::chrono::seconds(waitSeconds);
    for (;;) {
        if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK && errno != EINTR) return systemError("cannot lock", what, errno);
        if (clock::now() >= deadline)
            return fail(std::string(kLockName) + " in --root is still held by " + holder + " after " +
                        std::to_string(waitSeconds) + " seconds (--lock-wait); nothing was published: let it finish, "
                        "or end it, and run publish again");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(clock::now() - started).count();
    stepDone("lock: taken after " + std::to_string(waited) + " seconds");
    return {};
}

Status openOriginFolders(const std::string& root, bool create, std::int64_t lockWaitSeconds, originFolders& folders) {
    // The root itself may be reached through links (a mount point, a share); below it, nothing is.
    folders.root.fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folders.root.fd < 0) return systemError("cannot open", "--root " + quoteForMessage(root), errno);
    if (auto locked = lockRoot(folders.root.fd, lockWaitSeconds, folders.lock); !locked.ok()) return locked;
    const auto openDownload = [&] {
        return ::openat(folders.root.fd, std::string(kDownloadFolderName).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    };
    folders.download.fd = openDownload();
    if (folders.download.fd < 0 && errno == ENOENT) {
        if (!create) return {};
        if (::mkdirat(folders.root.fd, std::string(kDownloadFolderName).c_str(), 0755) != 0 && errno != EEXIST) return systemError("cannot create", "download", errno);
        folders.download.fd = openDownload();
        // The umask may have taken the others' bits away; the web server needs to list and enter it.
        if (folders.download.fd >= 0 && ::fchmod(folders.download.fd, 0755) != 0)
            return systemError("cannot make readable", "the folder download", errno);
    }
    if (folders.download.fd < 0) return systemError("cannot open", "the folder download", errno);
    struct stat facts {};
    if (::fstat(folders.download.fd, &facts) != 0) return systemError("cannot read", "the folder download", errno);
    folders.downloadIdentity = fileIdentity::of(facts);
    return {};
}

// Whether root/download is still the folder that was opened and checked: a folder renamed or
// swapped in meanwhile would take the manifest where the origin no longer looks.
bool stillServedFolder(const originFolders& folders) {
    struct stat now {};
    return ::fstatat(folders.root.fd, std::string(kDownloadFolderName).c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           fileIdentity::of(now) == folders.downloadIdentity;
}

Result<publishRequest> readRequest(std::span<const std::string> args, bool& help) {
    static constexpr std::string_view kOptions[] = {"--root", "--pinned-key", "--min-valid-hours", "--setup-exe",
                                                    "--updater-exe", "--lock-wait"};
    static constexpr std::string_view kFlags[] = {"--allow-rollback", "--allow-key-change"};
    const auto parsed = parseArguments(args, kOptions, 2, kFlags);
    if (!parsed.ok()) return parsed.error();
    help = parsed->help;
    publishRequest request;
    if (help) return request;
    auto root = requiredOption(*parsed, "--root");
    if (!root.ok()) return root.error();
    auto pinned = requiredOption(*parsed, "--pinned-key");
    if (!pinned.ok()) return pinned.error();
    const auto hours = optionalNumberUpTo(*parsed, "--min-valid-hours", "hours", kMaxMinValidHours,
                                          "a manifest is valid for at most 90 days");
    if (!hours.ok()) return hours.error();
    const auto lockWait = optionalNumberUpTo(*parsed, "--lock-wait", "seconds", kMaxLockWaitSeconds, "a day");
    if (!lockWait.ok()) return lockWait.error();
    if (parsed->positionals.size() != 2) return fail("expected the manifest and the installer to publish");
    request.root = std::move(*root);
    request.pinned = std::move(*pinned);
    request.manifest = parsed->positionals[0];
    request.installer = parsed->positionals[1];
    request.allowRollback = parsed->flag("--allow-rollback");
    request.allowKeyChange = parsed->flag("--allow-key-change");
    request.minValidHours = hours->value_or(request.minValidHours);
    request.lockWaitSeconds = lockWait->value_or(request.lockWaitSeconds);
    const auto executables = readExecutableOptions(*parsed);
    if (!executables.ok()) return executables.error();
    for (const executableOption& executable : *executables) request.executables.push_back({executable.role, executable.bytes});
    return request;
}

// Step 2: what is served now decides whether this release may replace it.
Status judgeServed(const std::optional<manifestOnOrigin>& onOrigin, const signedRelease& release, const publishRequest& request) {
    const std::optional<std::string> served = onOrigin ? std::optional<std::string>(onOrigin->text) : std::nullopt;
    if (!served) {
        stepDone("published release: none yet");
        return {};
    }
    const auto keyId = unverifiedField(*served, "orvoUpdateKeyId");
    if (keyId && *keyId != release.keyId && !request.allowKeyChange)
        return fail("key change: expected key ID " + escapeForMessage(*keyId) + " (the published manifest's), found key ID " +
                    release.keyId + " (this manifest's); every client built with the published key would refuse it: "
                    "--allow-key-change publishes it anyway");
    auto version = unverifiedField(*served, "version");
    if (version && !versionParts(*version).ok()) version.reset();
    if (!version) {
        if (!request.allowRollback)
            return fail(inDownload(kManifestName) + " names no release version that could be compared; --allow-rollback "
                        "publishes anyway");
        stepDone("published release: unreadable, replaced on purpose");
        return {};
    }
    const int order = compareVersions(release.version, *version).value();
    if (order < 0 && !request.allowRollback)
        return fail("release " + release.version + " is older than the published " + *version +
                    "; --allow-rollback publishes it anyway");
    std::string relation = order < 0 ? ", rolled back on purpose" : order == 0 ? ", the same release signed again" : ", replaced by a newer one";
    if (keyId && *keyId != release.keyId) relation += "; the key changes on purpose";
    stepDone("published release: " + *version + relation);
    return {};
}

// Step 5: the manifest, whole or not at all, into the folder that was checked.
Status replaceManifest(const originFolders& folders, const std::string& document, const signedRelease& release) {
    const std::string manifestWhat = inDownload(kManifestName);
    const int download = folders.download.fd;
    const auto temporary = writeTemporary(download, kManifestName, manifestWhat,
                                          [&](int target) { return writeAll(target, document); });
    if (!temporary.ok()) return temporary.error();
    if (!stillServedFolder(folders)) {
        ::unlinkat(download, temporary->c_str(), 0);
        return fail("the folder download was replaced or moved during the run, so it is no longer the one that was "
                    "checked; nothing was published: run publish again");
    }
    if (::renameat(download, temporary->c_str(), download, std::string(kManifestName).c_str()) != 0) {
        const int error = errno;
        ::unlinkat(download, temporary->c_str(), 0);
        return systemError("cannot rename the temporary file to", manifestWhat, error);
    }
    if (auto synced = syncFolder(download); !synced.ok()) return synced;
    if (!stillServedFolder(folders))
        return fail("the folder download was replaced or moved while the manifest was renamed into it; the origin may "
                    "still serve the old release: run publish again");
    stepDone("manifest: " + manifestWhat + " replaced; release " + release.version + " is published");
    return {};
}

}  // namespace

Result<publication> publishRelease(const toolContext& context, const publishRequest& request, const publishHooks& hooks) {
    const auto finished = [&hooks](std::string_view step) {
        if (hooks.afterStep) hooks.afterStep(step);
    };
    const auto key = pinnedKey(request.pinned);
    if (!key.ok()) return fail("invalid --pinned-key: " + key.error().message);
    if (request.minValidHours < 0 || request.minValidHours > kMaxMinValidHours)
        return fail("the minimum validity of " + std::to_string(request.minValidHours) + " hours is not from 0 to " +
                    std::to_string(kMaxMinValidHours) + " (a manifest is valid for at most 90 days)");
    if (request.lockWaitSeconds < 0 || request.lockWaitSeconds > kMaxLockWaitSeconds)
        return fail("the wait for the lock of " + std::to_string(request.lockWaitSeconds) + " seconds is not from 0 to " +
                    std::to_string(kMaxLockWaitSeconds));
    originFolders folders;
    if (auto opened = openOriginFolders(request.root, !request.dryRun, request.lockWaitSeconds, folders); !opened.ok())
        return opened.error();

    // Step 1: the manifest as the clients check it, now, and the installer it signs.
    const auto document = readAtMost("manifest", request.manifest, kMaxManifestBytes + 1);
    if (!document.ok()) return document.error();
    const std::int64_t now = context.nowUnixSeconds();
    const auto release = verifyManifest(crypto::bytesOf(*document), now, key->publicKey, key->keyId);
    if (!release.ok()) {
        std::string message = "the manifest is refused by the clients' check: " + release.error().message;
        if (const auto detail = refusalDetail(release.error(), *document, now, key->keyId); !detail.empty())
            message += "; " + detail;
        return fail(message);
    }
    const std::string validUntil = utcText(release->expiresAt);
    if (release->expiresAt - now < request.minValidHours * 3600)
        return fail("the manifest expires at " + validUntil + ", within " + std::to_string(request.minValidHours) +
                    " hours; clients that check after then refuse it: sign it with a longer validity (or lower "
                    "--min-valid-hours)");
    stepDone("manifest: release " + release->version + ", " + release->path + ", " + std::to_string(release->size) +
             " bytes, valid until " + validUntil);

    const std::string installerName = "installer " + quoteForMessage(request.installer);
    const fileDescriptor source(::open(request.installer.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (source.fd < 0) return systemError("cannot open", installerName, errno);
    struct stat sourceFacts {};
    if (::fstat(source.fd, &sourceFacts) != 0 || !S_ISREG(sourceFacts.st_mode)) return fail(installerName + " is not a regular file");
    const auto sourceDigest = digestOpenFile(source.fd, installerName, release->size);
    if (!sourceDigest.ok()) return sourceDigest.error();
    if (auto matched = matchesRelease(*sourceDigest, *release, installerName); !matched.ok()) return matched.error();
    stepDone(installerName + ": size and SHA-512 as signed");
    const auto digests = checkExecutables(request.executables, *release);
    if (!digests.ok()) return digests.error();

    // Step 2: never back to an older release, nor to another key, by accident.
    const auto served = servedManifest(folders.download.fd);
    if (!served.ok()) return served.error();
    if (auto judged = judgeServed(*served, *release, request); !judged.ok()) return judged.error();
    finished("checks");

    // Steps 3 and 4.
    if (auto placed = placeFile(folders.download.fd, installerFile(source.fd, *release), request.dryRun); !placed.ok())
        return placed.error();
    finished("installer");
    // Beside the installer and before the manifest that pins them. Older ones stay: an
    // installation whose updater the publisher has since replaced fetches the one pinned now.
    for (std::size_t i = 0; i < request.executables.size(); ++i) {
        if (auto placed = placeFile(folders.download.fd, executableFile(request.executables[i], (*digests)[i]), request.dryRun);
            !placed.ok())
            return placed.error();
    }
    if (!request.executables.empty()) finished("executables");

    if (served->has_value() && (*served)->text == *document) {
        if (auto readable = readableByEveryone((*served)->facts, inDownload(kManifestName)); !readable.ok())
            return readable.error();
        stepDone("manifest: " + inDownload(kManifestName) + " already holds this manifest; release " +
                 release->version + " is already published");
        finished("manifest");
        return publication::alreadyPublished;
    }
    if (request.dryRun) {
        stepDone("manifest: would replace " + inDownload(kManifestName) + " (dry run: nothing written)");
        finished("manifest");
        return publication::dryRun;
    }
    if (hooks.beforeManifest) {
        if (auto ready = hooks.beforeManifest(*release); !ready.ok()) return ready.error();
    }
    if (auto replaced = replaceManifest(folders, *document, *release); !replaced.ok()) return replaced.error();
    finished("manifest");
    return publication::published;
}

outcome runPublish(const toolContext& context, std::span<const std::string> args) { return runPublish(context, args, {}); }

outcome runPublish(const toolContext& context, std::span<const std::string> args, const publishHooks& hooks) {
    bool help = false;
    const auto request = readRequest(args, help);
    if (!request.ok()) return usageError(request.error().message);
    if (help) return success(std::string(kHelp));
    if (const auto key = pinnedKey(request->pinned); !key.ok()) return usageError("invalid --pinned-key: " + key.error().message);
    if (const auto readable = readAtMost("manifest", request->manifest, 1); !readable.ok())
        return usageError(readable.error().message);
    const auto published = publishRelease(context, *request, hooks);
    if (!published.ok()) return failure(published.error().message);
    return success({});
}

}  // namespace orvo::tool
