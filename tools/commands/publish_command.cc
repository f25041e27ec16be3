// orvo-release publish: one release into an origin's folder, in the only order that never lets a
// client read a manifest whose installer is missing or partial. Every file is reached through
// the descriptor of the folder it lives in, never by a path rebuilt later, so that a folder or a
// link swapped in between two steps cannot redirect a write.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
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
#include "time_stamp.h"
#include "version.h"

namespace orvo::tool {
namespace {

constexpr std::string_view kHelp =
    "Usage:\n"
    "  orvo-release publish --root DIR --pinned-key B64 [--allow-rollback] MANIFEST INSTALLER\n"
    "\n"
    "Publishes one release into the release origin's folder DIR (local or a mounted share), so\n"
    "that the origin serves DIR/download/latest.yml and DIR/download/<path>. In this order, one\n"
    "line per step:\n"
    "  1. MANIFEST must pass the clients' own check with the pinned key B64, now, and INSTALLER\n"
    "     must have the size and SHA-512 it signs; nothing is written otherwise.\n"
    "  2. A manifest of an older release than the published one is refused, unless\n"
    "     --allow-rollback is given.\n"
    "  3. The installer is written to DIR/download/<path> under a temporary name, flushed and\n"
    "     renamed. A file already there is kept when it is identical and refused when it is not:\n"
    "     a published file never changes.\n"
    "  4. The file now at that name is checked again by size and SHA-512.\n"
    "  5. Only then is DIR/download/latest.yml replaced, atomically (temporary name, flush, rename).\n"
    "Older installers stay, for clients in the middle of a download. Interrupted at any point, the\n"
    "origin serves either the old release or the new one.\n"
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

// The version the published manifest names, read as the clients read the key; nullopt when
// nothing is published yet. The published manifest is not verified: it may have expired, which
// is often why a new one is being published.
Result<std::optional<std::string>> publishedVersion(int download) {
    const std::string what = inDownload(kManifestName);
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
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (!line.starts_with("version:")) continue;
        line.remove_prefix(8);
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
        while (!line.empty() && blank(line.front())) line.remove_prefix(1);
        while (!line.empty() && blank(line.back())) line.remove_suffix(1);
        if (versionParts(line).ok()) return std::optional<std::string>(std::string(line));
        break;
    }
    return fail(what + " names no release version that could be compared");
}

struct publishRequest {
    std::string root;
    std::string pinned;
    std::string manifest;
    std::string installer;
    bool allowRollback = false;
};

Result<publishRequest> readRequest(std::span<const std::string> args, bool& help) {
    // The one option without a value is taken out first, up to the end of the options.
    std::vector<std::string> rest;
    publishRequest request;
    bool optionsEnded = false;
    for (const std::string& arg : args) {
        if (!optionsEnded && arg == "--allow-rollback") {
            if (request.allowRollback) return fail("--allow-rollback given twice");
            request.allowRollback = true;
            continue;
        }
        if (arg == "--") optionsEnded = true;
        rest.push_back(arg);
    }
    static constexpr std::string_view kOptions[] = {"--root", "--pinned-key"};
    const auto parsed = parseArguments(rest, kOptions, 2);
    if (!parsed.ok()) return parsed.error();
    help = parsed->help;
    if (help) return request;
    auto root = requiredOption(*parsed, "--root");
    if (!root.ok()) return root.error();
    auto pinned = requiredOption(*parsed, "--pinned-key");
    if (!pinned.ok()) return pinned.error();
    if (parsed->positionals.size() != 2) return fail("expected the manifest and the installer to publish");
    request.root = std::move(*root);
    request.pinned = std::move(*pinned);
    request.manifest = parsed->positionals[0];
    request.installer = parsed->positionals[1];
    return request;
}

Result<int> openDownloadFolder(const std::string& root) {
    // The root itself may be reached through links (a mount point, a share); below it, nothing is.
    const fileDescriptor rootFolder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (rootFolder.fd < 0) return systemError("cannot open", "--root " + quoteForMessage(root), errno);
    int download = ::openat(rootFolder.fd, "download", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (download < 0 && errno == ENOENT) {
        if (::mkdirat(rootFolder.fd, "download", 0755) != 0 && errno != EEXIST) return systemError("cannot create", "download", errno);
        download = ::openat(rootFolder.fd, "download", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (download < 0) return systemError("cannot open", "the folder download", errno);
    return download;
}

// Steps 3 and 4: the installer under its final name, then proved there.
Status placeInstaller(int download, int source, const signedRelease& release) {
    const std::string what = inDownload(release.path);
    auto existing = openExisting(download, release.path, what);
    if (!existing.ok()) return existing.error();
    if (existing->has_value()) {
        const fileDescriptor file(**existing);
        const auto facts = digestOpenFile(file.fd, what, release.size);
        if (!facts.ok()) return facts.error();
        if (!matchesRelease(*facts, release, what).ok())
            return fail(what + " is already published with other content; a published file never changes: publish a "
                               "new version under its own name");
        stepDone("", "installer: " + what + " is already published, identical; kept");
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

}  // namespace

outcome runPublish(std::span<const std::string> args) {
    bool help = false;
    const auto request = readRequest(args, help);
    if (!request.ok()) return usageError(request.error().message);
    if (help) return success(std::string(kHelp));
    const auto key = pinnedKey(request->pinned);
    if (!key.ok()) return usageError("invalid --pinned-key: " + key.error().message);

    // Step 1: the manifest as the clients check it, now, and the installer it signs.
    const auto document = readAtMost("manifest", request->manifest, kMaxManifestBytes + 1);
    if (!document.ok()) return usageError(document.error().message);
    const auto release = verifyManifest(crypto::bytesOf(*document), currentUnixSeconds(), key->publicKey, key->keyId);
    if (!release.ok()) return failure("the manifest is refused by the clients' check: " + release.error().message);
    stepDone("", "manifest: release " + release->version + ", " + release->path + ", " + std::to_string(release->size) +
                     " bytes, valid until " + rfc3339Utc(release->expiresAt * 1000000000));

    const std::string installerName = "installer " + quoteForMessage(request->installer);
    const fileDescriptor source(::open(request->installer.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (source.fd < 0) return failure(systemError("cannot open", installerName, errno).message);
    struct stat sourceFacts {};
    if (::fstat(source.fd, &sourceFacts) != 0 || !S_ISREG(sourceFacts.st_mode))
        return failure(installerName + " is not a regular file");
    const auto sourceDigest = digestOpenFile(source.fd, installerName, release->size);
    if (!sourceDigest.ok()) return failure(sourceDigest.error().message);
    if (auto matched = matchesRelease(*sourceDigest, *release, installerName); !matched.ok())
        return failure(matched.error().message);
    stepDone("", installerName + ": size and SHA-512 as signed");

    // Step 2: never back to an older release by accident.
    auto opened = openDownloadFolder(request->root);
    if (!opened.ok()) return failure(opened.error().message);
    const fileDescriptor download(*opened);
    const auto published = publishedVersion(download.fd);
    if (!published.ok() && !request->allowRollback) return failure(published.error().message + "; --allow-rollback publishes anyway");
    if (published.ok() && published->has_value()) {
        const int order = compareVersions(release->version, **published).value();
        if (order < 0 && !request->allowRollback)
            return failure("release " + release->version + " is older than the published " + **published +
                           "; --allow-rollback publishes it anyway");
        const char* relation = order < 0 ? ", rolled back on purpose" : order == 0 ? ", the same release signed again" : ", replaced by a newer one";
        stepDone("checks", "published release: " + **published + relation);
    } else {
        stepDone("checks", published.ok() ? "published release: none yet" : "published release: unreadable, replaced on purpose");
    }

    // Steps 3 and 4.
    if (auto placed = placeInstaller(download.fd, source.fd, *release); !placed.ok()) return failure(placed.error().message);

    // Step 5: the manifest, whole or not at all.
    const std::string manifestWhat = inDownload(kManifestName);
    const auto temporary = writeTemporary(download.fd, kManifestName, manifestWhat,
                                          [&](int target) { return writeAll(target, *document); });
    if (!temporary.ok()) return failure(temporary.error().message);
    if (::renameat(download.fd, temporary->c_str(), download.fd, std::string(kManifestName).c_str()) != 0) {
        const int error = errno;
        ::unlinkat(download.fd, temporary->c_str(), 0);
        return failure(systemError("cannot rename the temporary file to", manifestWhat, error).message);
    }
    if (auto synced = syncFolder(download.fd); !synced.ok()) return failure(synced.error().message);
    stepDone("manifest", "manifest: " + manifestWhat + " replaced; release " + release->version + " is published");
    return success({});
}

}  // namespace orvo::tool
