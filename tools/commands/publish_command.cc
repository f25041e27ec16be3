// orvo-release publish: one release into an origin's folder, in the only order that never lets a
// client read a manifest whose installer is missing or partial. Every file is reached through
// the descriptor of the folder it lives in, never by a path rebuilt later, so that a folder or a
// link swapped in between two steps cannot redirect a write.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "arguments.h"
#include "base64.h"
#include "commands.h"
#include "crypto.h"
#include "local_files.h"
#include "manifest.h"
#include "manifest_fields.h"
#include "publish.h"
#include "time_stamp.h"
#include "version.h"

namespace orvo::tool {
namespace {

constexpr std::string_view kHelp =
    "Usage:\n"
    "  orvo-release publish --root DIR --pinned-key B64 [--allow-rollback] [--allow-key-change]\n"
    "                       [--min-valid-hours N] MANIFEST INSTALLER\n"
    "\n"
    "Publishes one release into the release origin's folder DIR (local or a mounted share), so\n"
    "that the origin serves DIR/download/latest.yml and DIR/download/<path>. DIR is locked for the\n"
    "whole run: a second publish into it waits for the first to finish, and says so. In this order,\n"
    "one line per step:\n"
    "  1. MANIFEST must pass the clients' own check with the pinned key B64, now, stay valid for at\n"
    "     least N hours more (default 24), and INSTALLER must have the size and SHA-512 it signs;\n"
    "     nothing is written otherwise.\n"
    "  2. A manifest of an older release than the published one is refused, unless\n"
    "     --allow-rollback is given; one signed with another key than the published one is\n"
    "     refused, unless --allow-key-change is given.\n"
    "  3. The installer is written to DIR/download/<path> under a temporary name, flushed and\n"
    "     renamed. A file already there is kept when it is identical and refused when it is not:\n"
    "     a published file never changes.\n"
    "  4. The file now at that name is checked again by size and SHA-512.\n"
    "  5. Only then is DIR/download/latest.yml replaced, atomically (temporary name, flush, rename),\n"
    "     in the folder that was checked; a manifest identical to the one served is left alone.\n"
    "Older installers stay, for clients in the middle of a download. Interrupted at any point, the\n"
    "origin serves either the old release or the new one. A folder download that publish makes is\n"
    "readable by everyone (755), whatever the umask.\n"
    "\n"
    "Exit codes: 0 published, 1 refused or failed (the reason on standard error), 2 usage error.\n";

constexpr std::string_view kManifestName = "latest.yml";
constexpr std::size_t kCopyChunk = 1 << 20;
// Files the origin serves to everyone: readable by the web server, whoever it runs as.
constexpr mode_t kPublishedMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;

// One finished step on standard output at once, so that a run that dies shows how far it got.
void stepDone(std::string_view name, const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
    // A seam for the tests: stop right after the named step, so that the process can be killed
    // exactly between two steps as a power cut or an impatient operator would.
    const char* pause = std::getenv("ORVO_RELEASE_PUBLISH_PAUSE_AFTER");
    if (pause != nullptr && name == pause) ::raise(SIGSTOP);
}

Error systemError(std::string_view action, std::string_view what, int error) {
    return fail(std::string(action) + " " + std::string(what) + ": " + std::strerror(error));
}

std::string inDownload(std::string_view name) { return "download/" + std::string(name); }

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

// A regular file opened for reading without following a final symbolic link; nullopt when
// there is none of that name.
Result<std::optional<int>> openExisting(int folder, std::string_view name, std::string_view what) {
    const int fd = ::openat(folder, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return std::optional<int>();
    if (fd < 0 && errno == ELOOP) return fail(std::string(what) + " is a symbolic link; the origin serves files only");
    if (fd < 0) return systemError("cannot open", what, errno);
    struct stat facts {};
    if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
        ::close(fd);
        return fail(std::string(what) + " is not a regular file");
    }
    return std::optional<int>(fd);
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

// Steps 3 and 4: the installer under its final name, then proved there.
Status placeInstaller(int download, int source, const signedRelease& release, bool dryRun) {
    const std::string what = inDownload(release.path);
    auto existing = download < 0 ? Result<std::optional<int>>(std::optional<int>()) : openExisting(download, release.path, what);
    if (!existing.ok()) return existing.error();
    if (!existing->has_value() && dryRun) {
        stepDone("installer", "installer: would be written to " + what + " (dry run)");
        return {};
    }
    if (existing->has_value()) {
        const fileDescriptor file(**existing);
        const auto facts = digestOpenFile(file.fd, what, release.size);
        if (!facts.ok()) return facts.error();
        if (!matchesRelease(*facts, release, what).ok())
            return fail(what + " is already published with other content; a published file never changes: publish a "
                               "new version under its own name");
        stepDone(dryRun ? "installer" : "", "installer: " + what + " is already published, identical; kept");
        if (dryRun) return {};
    } else {
        const auto temporary = writeTemporary(download, release.path, what,
                                              [&](int target) { return copyInstaller(source, target, release.size); });
        if (!temporary.ok()) return temporary.error();
        // Never over an existing name: a file that appeared meanwhile is somebody else's.
        if (::renameat2(download, temporary->c_str(), download, release.path.c_str(), RENAME_NOREPLACE) != 0) {
            const int error = errno;
            ::unlinkat(download, temporary->c_str(), 0);
            if (error == EEXIST) return fail(what + " appeared while it was being written; run publish again");
            return systemError("cannot rename the temporary file to", what, error);
        }
        if (auto synced = syncFolder(download); !synced.ok()) return synced;
        stepDone("", "installer: written to " + what + " (temporary name, flushed, renamed)");
    }

    auto published = openExisting(download, release.path, what);
    if (!published.ok()) return published.error();
    if (!published->has_value()) return fail(what + " disappeared after it was written");
    const fileDescriptor file(**published);
    const auto facts = digestOpenFile(file.fd, what, release.size);
    if (!facts.ok()) return facts.error();
    if (auto matched = matchesRelease(*facts, release, what); !matched.ok()) return matched;
    stepDone("installer", "installer: " + what + " checked again: " + std::to_string(facts->size) +
                              " bytes and SHA-512 as signed");
    return {};
}


// The manifest served now, as bytes; nullopt when nothing is published yet. It is not verified:
// it may have expired, which is often why a new one is being published.
Result<std::optional<std::string>> servedManifest(int download) {
    const std::string what = inDownload(kManifestName);
    if (download < 0) return std::optional<std::string>();
    auto opened = openExisting(download, kManifestName, what);
    if (!opened.ok()) return opened.error();
    if (!opened->has_value()) return std::optional<std::string>();
    const fileDescriptor file(**opened);
    std::string text(kMaxManifestBytes, '\0');
    std::size_t length = 0;
    for (;;) {
        const ssize_t n = readSome(file.fd, text.data() + length, text.size() - length);
        if (n < 0) return systemError("cannot read", what, errno);
        if (n == 0 || (length += static_cast<std::size_t>(n)) == text.size()) break;
    }
    text.resize(length);
    return std::optional<std::string>(std::move(text));
}

struct originFolders {
    fileDescriptor root{-1};
    fileDescriptor download{-1};  // -1 on a dry run into a root without one
    struct stat downloadIdentity {};
};

// Held until the root's descriptor closes, at the end of the run. Every publish into the root
// takes it before reading what is served, so two runs can never both decide on the same old
// state: the later one sees what the earlier one published.
Status lockRoot(int root) {
    if (::flock(root, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno != EWOULDBLOCK) return systemError("cannot lock", "--root", errno);
    stepDone("", "lock: another publish into this root is running; waiting for it to finish");
    while (::flock(root, LOCK_EX) != 0) {
        if (errno != EINTR) return systemError("cannot lock", "--root", errno);
    }
    stepDone("", "lock: the other publish has finished");
    return {};
}

Status openOriginFolders(const std::string& root, bool create, originFolders& folders) {
    // The root itself may be reached through links (a mount point, a share); below it, nothing is.
    folders.root.fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folders.root.fd < 0) return systemError("cannot open", "--root " + quoteForMessage(root), errno);
    if (auto locked = lockRoot(folders.root.fd); !locked.ok()) return locked;
    const auto openDownload = [&] {
        return ::openat(folders.root.fd, "download", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    };
    folders.download.fd = openDownload();
    if (folders.download.fd < 0 && errno == ENOENT) {
        if (!create) return {};
        if (::mkdirat(folders.root.fd, "download", 0755) != 0 && errno != EEXIST) return systemError("cannot create", "download", errno);
        folders.download.fd = openDownload();
        // The umask may have taken the others' bits away; the web server needs to list and enter it.
        if (folders.download.fd >= 0 && ::fchmod(folders.download.fd, 0755) != 0)
            return systemError("cannot make readable", "the folder download", errno);
    }
    if (folders.download.fd < 0) return systemError("cannot open", "the folder download", errno);
    if (::fstat(folders.download.fd, &folders.downloadIdentity) != 0) return systemError("cannot read", "the folder download", errno);
    return {};
}

// Whether root/download is still the folder that was opened and checked: a folder renamed or
// swapped in meanwhile would take the manifest where the origin no longer looks.
bool stillServedFolder(const originFolders& folders) {
    struct stat now {};
    return ::fstatat(folders.root.fd, "download", &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           now.st_dev == folders.downloadIdentity.st_dev && now.st_ino == folders.downloadIdentity.st_ino;
}

Result<publishRequest> readRequest(std::span<const std::string> args, bool& help) {
    static constexpr std::string_view kOptions[] = {"--root", "--pinned-key", "--min-valid-hours"};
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
    const auto hours = optionalWholeNumber(*parsed, "--min-valid-hours", "hours");
    if (!hours.ok()) return hours.error();
    if (parsed->positionals.size() != 2) return fail("expected the manifest and the installer to publish");
    request.root = std::move(*root);
    request.pinned = std::move(*pinned);
    request.manifest = parsed->positionals[0];
    request.installer = parsed->positionals[1];
    request.allowRollback = parsed->flag("--allow-rollback");
    request.allowKeyChange = parsed->flag("--allow-key-change");
    request.minValidHours = hours->value_or(request.minValidHours);
    return request;
}

// Step 2: what is served now decides whether this release may replace it.
Status judgeServed(const std::optional<std::string>& served, const signedRelease& release, const publishRequest& request) {
    if (!served) {
        stepDone("checks", "published release: none yet");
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
        stepDone("checks", "published release: unreadable, replaced on purpose");
        return {};
    }
    const int order = compareVersions(release.version, *version).value();
    if (order < 0 && !request.allowRollback)
        return fail("release " + release.version + " is older than the published " + *version +
                    "; --allow-rollback publishes it anyway");
    std::string relation = order < 0 ? ", rolled back on purpose" : order == 0 ? ", the same release signed again" : ", replaced by a newer one";
    if (keyId && *keyId != release.keyId) relation += "; the key changes on purpose";
    stepDone("checks", "published release: " + *version + relation);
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
    stepDone("manifest", "manifest: " + manifestWhat + " replaced; release " + release.version + " is published");
    return {};
}

}  // namespace

Result<publication> publishRelease(const toolContext& context, const publishRequest& request, const publishHooks& hooks) {
    const auto key = pinnedKey(request.pinned);
    if (!key.ok()) return fail("invalid --pinned-key: " + key.error().message);
    originFolders folders;
    if (auto opened = openOriginFolders(request.root, !request.dryRun, folders); !opened.ok()) return opened.error();

    // Step 1: the manifest as the clients check it, now, and the installer it signs.
    const auto document = readAtMost("manifest", request.manifest, kMaxManifestBytes + 1);
    if (!document.ok()) return document.error();
    const std::int64_t now = context.nowUnixSeconds();
    const auto release = verifyManifest(crypto::bytesOf(*document), now, key->publicKey, key->keyId);
    if (!release.ok()) {
        std::string message = "the manifest is refused by the clients' check: " + release.error().message;
        if (const auto detail = refusalDetail(release.error().message, *document, now, key->keyId); !detail.empty())
            message += "; " + detail;
        return fail(message);
    }
    const std::string validUntil = rfc3339Utc(release->expiresAt * 1000000000);
    if (release->expiresAt - now < request.minValidHours * 3600)
        return fail("the manifest expires at " + validUntil + ", within " + std::to_string(request.minValidHours) +
                    " hours; clients that check after then refuse it: sign it with a longer validity (or lower "
                    "--min-valid-hours)");
    stepDone("", "manifest: release " + release->version + ", " + release->path + ", " + std::to_string(release->size) +
                     " bytes, valid until " + validUntil);

    const std::string installerName = "installer " + quoteForMessage(request.installer);
    const fileDescriptor source(::open(request.installer.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (source.fd < 0) return systemError("cannot open", installerName, errno);
    struct stat sourceFacts {};
    if (::fstat(source.fd, &sourceFacts) != 0 || !S_ISREG(sourceFacts.st_mode)) return fail(installerName + " is not a regular file");
    const auto sourceDigest = digestOpenFile(source.fd, installerName, release->size);
    if (!sourceDigest.ok()) return sourceDigest.error();
    if (auto matched = matchesRelease(*sourceDigest, *release, installerName); !matched.ok()) return matched.error();
    stepDone("", installerName + ": size and SHA-512 as signed");

    // Step 2: never back to an older release, nor to another key, by accident.
    const auto served = servedManifest(folders.download.fd);
    if (!served.ok()) return served.error();
    if (auto judged = judgeServed(*served, *release, request); !judged.ok()) return judged.error();

    // Steps 3 and 4.
    if (auto placed = placeInstaller(folders.download.fd, source.fd, *release, request.dryRun); !placed.ok())
        return placed.error();

    if (served->has_value() && **served == *document) {
        stepDone("manifest", "manifest: " + inDownload(kManifestName) + " already holds this manifest; release " +
                                 release->version + " is already published");
        return publication::alreadyPublished;
    }
    if (request.dryRun) {
        stepDone("manifest", "manifest: would replace " + inDownload(kManifestName) + " (dry run: nothing written)");
        return publication::dryRun;
    }
    if (hooks.beforeManifest) {
        if (auto ready = hooks.beforeManifest(*release); !ready.ok()) return ready.error();
    }
    if (auto replaced = replaceManifest(folders, *document, *release); !replaced.ok()) return replaced.error();
    return publication::published;
}

outcome runPublish(const toolContext& context, std::span<const std::string> args) {
    bool help = false;
    const auto request = readRequest(args, help);
    if (!request.ok()) return usageError(request.error().message);
    if (help) return success(std::string(kHelp));
    if (const auto key = pinnedKey(request->pinned); !key.ok()) return usageError("invalid --pinned-key: " + key.error().message);
    if (const auto readable = readAtMost("manifest", request->manifest, 1); !readable.ok())
        return usageError(readable.error().message);
    const auto published = publishRelease(context, *request);
    if (!published.ok()) return failure(published.error().message);
    return success({});
}

}  // namespace orvo::tool
