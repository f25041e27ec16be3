// The publisher's files on the local (POSIX) file system: bounded reads, streamed reads of large
// files, and the exclusive creation of a private file. Messages name the file and what it is
// ("installer", "private key file") so that one line on standard error says everything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "result.h"

namespace orvo::tool {

// Owns one POSIX file descriptor.
struct fileDescriptor {
    int fd = -1;
    explicit fileDescriptor(int value) : fd(value) {}
    fileDescriptor(const fileDescriptor&) = delete;
    fileDescriptor& operator=(const fileDescriptor&) = delete;
    ~fileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    // Closes now and reports the outcome: on a freshly written file, close can be the first
    // place an I/O error surfaces.
    int closeNow() {
        const int rc = ::close(fd);
        fd = -1;
        return rc;
    }
};

// read(2) that retries after a signal; returns -1 with errno set on failure.
ssize_t readSome(int fd, void* buffer, std::size_t size);

// The whole content, retrying after signals and short writes; the error is strerror's text.
Status writeAll(int fd, std::string_view content);

// At most `limit` bytes from the start of the file; a shorter file is read whole.
Result<std::string> readAtMost(std::string_view what, const std::string& path, std::size_t limit);

// The largest orvo-setup.exe or orvo-updater.exe the tool reads; real builds are about 2 MiB.
inline constexpr std::int64_t kMaxExecutableBytes = std::int64_t{64} << 20;

// Hands the content of the regular file named by option `flag` (empty for a file that is no
// option's value) to `sink` in chunks and returns
// the number of bytes read. Anything but a regular file (a FIFO, a device, a folder) is refused
// with "<flag>: not a regular file" before a byte is read, so that nothing can make the tool wait
// or read forever; so is a file of more than `maxBytes` bytes, with `limitNote` saying why the
// limit exists. A file that grows past the limit while it is read is refused the same way.
Result<std::int64_t> streamRegularFile(std::string_view flag, std::string_view what, const std::string& path,
                                       std::int64_t maxBytes, std::string_view limitNote,
                                       const std::function<void(std::span<const std::uint8_t>)>& sink);

// The SHA-256 (64 lowercase hex digits) of an executable of a release, read as streamRegularFile
// reads it, at most kMaxExecutableBytes.
Result<std::string> executableSha256(std::string_view flag, std::string_view what, const std::string& path);

// The limit note of an executable that is too large.
inline constexpr std::string_view kExecutableLimitNote = "the executables of a release are at most 64 MiB";

// Which file a handle or a name leads to, so that a name can be checked to still lead to the
// file that was opened or made, whatever was renamed or replaced in between.
struct fileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    static fileIdentity of(const struct stat& facts) {
        return {static_cast<std::uint64_t>(facts.st_dev), static_cast<std::uint64_t>(facts.st_ino)};
    }
    friend bool operator==(const fileIdentity&, const fileIdentity&) = default;
};

// A file that this run created and that the caller may still take back.
struct createdFile {
    std::string path;
    fileIdentity identity;
};

// Creates `path` readable and writable by its owner only, holding `content` flushed to disk.
// The content is written under a temporary name in the same folder and only then moved to
// `path` by an operation that never replaces anything (a symbolic link, even a dangling one,
// counts as existing). So `path` either does not exist or holds the whole content, even when
// the process is killed midway; a killed run may leave its temporary file behind.
Result<createdFile> writeNewPrivateFile(std::string_view what, const std::string& path, std::string_view content);

// Removes a file made by writeNewPrivateFile, unless its name now belongs to another file.
// Returns whether it was removed.
bool removeCreatedFile(const createdFile& file);

}  // namespace orvo::tool
