#include "local_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "arguments.h"
#include "crypto.h"

namespace orvo::tool {
namespace {

constexpr std::size_t kChunkSize = 1 << 20;

Error systemError(std::string_view action, std::string_view what, const std::string& path, int error) {
    return fail(std::string(action) + " " + std::string(what) + " " + quoteForMessage(path) + ": " + std::strerror(error));
}

Result<int> openForReading(std::string_view what, const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return systemError("cannot open", what, path, errno);
    return fd;
}

// The new name is only durable once its folder has been flushed too.
Status syncParentFolder(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    const fileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return fail(std::strerror(errno));
    // Some file systems cannot flush a folder at all; they say so with EINVAL.
    if (::fsync(dir.fd) != 0 && errno != EINVAL) return fail(std::strerror(errno));
    return {};
}

Status fillNewFile(fileDescriptor& file, std::string_view content) {
    // The umask may have taken bits away, even the owner's own read bit: set the mode exactly.
    if (::fchmod(file.fd, S_IRUSR | S_IWUSR) != 0) return fail(std::strerror(errno));
    if (auto written = writeAll(file.fd, content); !written.ok()) return written;
    if (::fsync(file.fd) != 0) return fail(std::strerror(errno));
    if (file.closeNow() != 0) return fail(std::strerror(errno));
    return {};
}

}  // namespace

ssize_t readSome(int fd, void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

Status writeAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::strerror(errno));
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::string> readAtMost(std::string_view what, const std::string& path, std::size_t limit) {
    auto opened = openForReading(what, path);
    if (!opened.ok()) return opened.error();
    const fileDescriptor file(*opened);
    std::string content;
    std::vector<char> buffer(std::min(limit, kChunkSize));
    while (content.size() < limit) {
        const ssize_t n = readSome(file.fd, buffer.data(), std::min(buffer.size(), limit - content.size()));
        if (n < 0) return systemError("cannot read", what, path, errno);
        if (n == 0) break;
        content.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return content;
}

Result<std::int64_t> streamRegularFile(std::string_view flag, std::string_view what, const std::string& path,
                                       std::int64_t maxBytes, std::string_view limitNote,
                                       const std::function<void(std::span<const std::uint8_t>)>& sink) {
    // A file named by an option is called by the option's name, any other by its own.
    const std::string called = flag.empty() ? quoteForMessage(path) : std::string(flag);
    const std::string calledWithPath = flag.empty() ? called : called + ": " + quoteForMessage(path);
    const auto notRegular = [&] { return fail(called + ": not a regular file"); };
    const auto tooLarge = [&] {
        return fail(calledWithPath + " holds more than " + std::to_string(maxBytes) + " bytes; " + std::string(limitNote));
    };
    // Looked at before it is opened, so that a device is never opened at all; and again through
    // the descriptor, which is what is read, whatever the name points at by then. O_NONBLOCK
    // keeps the open of a FIFO from waiting for a writer.
    struct stat beforeOpen {};
    if (::stat(path.c_str(), &beforeOpen) != 0) return systemError("cannot open", what, path, errno);
    if (!S_ISREG(beforeOpen.st_mode)) return notRegular();
    const fileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd < 0) return systemError("cannot open", what, path, errno);
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0) return systemError("cannot read", what, path, errno);
    if (!S_ISREG(opened.st_mode)) return notRegular();
    if (opened.st_size > maxBytes) return tooLarge();

    std::vector<std::uint8_t> buffer(kChunkSize);
    std::int64_t total = 0;
    for (;;) {
        const ssize_t n = readSome(file.fd, buffer.data(), buffer.size());
        if (n < 0) return systemError("cannot read", what, path, errno);
        if (n == 0) break;
        total += n;
        if (total > maxBytes) return tooLarge();
        sink(std::span(buffer.data(), static_cast<std::size_t>(n)));
    }
    return total;
}

Result<std::string> executableSha256(std::string_view flag, std::string_view what, const std::string& path) {
    crypto::Sha256 digest;
    const auto size = streamRegularFile(flag, what, path, kMaxExecutableBytes, kExecutableLimitNote,
                                        [&digest](std::span<const std::uint8_t> chunk) { digest.update(chunk); });
    if (!size.ok()) return size.error();
    return crypto::hexLower(digest.finish());
}

Result<createdFile> writeNewPrivateFile(std::string_view what, const std::string& path, std::string_view content) {
    const std::string name = std::string(what) + " " + quoteForMessage(path);
    const std::filesystem::path target(path);
    std::string temporary =
        (target.parent_path() / ("." + target.filename().string() + ".new-XXXXXX")).string();
    // mkostemp creates the file exclusively and readable by its owner only.
    fileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.fd < 0) return systemError("cannot create", what, path, errno);
    struct stat created {};
    Status filled = ::fstat(file.fd, &created) == 0 ? fillNewFile(file, content) : fail(std::strerror(errno));
    if (!filled.ok()) {
        if (file.fd >= 0) file.closeNow();
        ::unlink(temporary.c_str());
        return fail("cannot write " + name + ": " + filled.error().message);
    }
    // Never over an existing name. A rename that refuses to replace is one step; file systems
    // without it (NFS) take a hard link and the removal of the temporary name instead.
    int moved = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL) {
        moved = ::link(temporary.c_str(), path.c_str());
        const int linkError = errno;
        ::unlink(temporary.c_str());
        errno = linkError;
    }
    if (moved != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        if (error == EEXIST) return fail(name + " already exists; it is never overwritten");
        return systemError("cannot create", what, path, error);
    }
    if (auto synced = syncParentFolder(path); !synced.ok()) {
        ::unlink(path.c_str());
        return fail("cannot write " + name + ": " + synced.error().message);
    }
    return createdFile{path, fileIdentity::of(created)};
}

bool removeCreatedFile(const createdFile& file) {
    struct stat now {};
    if (::lstat(file.path.c_str(), &now) != 0 || fileIdentity::of(now) != file.identity) return false;
    if (::unlink(file.path.c_str()) != 0) return false;
    (void)syncParentFolder(file.path);
    return true;
}

}  // namespace orvo::tool
