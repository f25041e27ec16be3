#include "local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "arguments.h"

namespace orvo::tool {
namespace {

constexpr std::size_t kChunkSize = 1 << 20;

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

Error systemError(std::string_view action, std::string_view what, const std::string& path, int error) {
    return fail(std::string(action) + " " + std::string(what) + " " + quoteForMessage(path) + ": " + std::strerror(error));
}

Result<int> openForReading(std::string_view what, const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return systemError("cannot open", what, path, errno);
    return fd;
}

// read(2) that retries after a signal; returns -1 with errno set on failure.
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

Status fillNewFile(fileDescriptor& file, const std::string& path, std::string_view content) {
    // The umask may have taken bits away, even the owner's own read bit: set the mode exactly.
    if (::fchmod(file.fd, S_IRUSR | S_IWUSR) != 0) return fail(std::strerror(errno));
    if (auto written = writeAll(file.fd, content); !written.ok()) return written;
    if (::fsync(file.fd) != 0) return fail(std::strerror(errno));
    if (file.closeNow() != 0) return fail(std::strerror(errno));
    return syncParentFolder(path);
}

}  // namespace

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

Result<std::int64_t> streamFile(std::string_view what, const std::string& path, std::int64_t stopAfter,
                                const std::function<void(std::span<const std::uint8_t>)>& sink) {
    auto opened = openForReading(what, path);
    if (!opened.ok()) return opened.error();
    const fileDescriptor file(*opened);
    std::vector<std::uint8_t> buffer(kChunkSize);
    std::int64_t total = 0;
    while (total <= stopAfter) {
        const ssize_t n = readSome(file.fd, buffer.data(), buffer.size());
        if (n < 0) return systemError("cannot read", what, path, errno);
        if (n == 0) break;
        sink(std::span(buffer.data(), static_cast<std::size_t>(n)));
        total += n;
    }
    return total;
}

Status writeNewPrivateFile(std::string_view what, const std::string& path, std::string_view content) {
    // O_EXCL refuses any existing name, a dangling symbolic link included; O_NOFOLLOW says so
    // explicitly for readers of this line.
    fileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (file.fd < 0) {
        if (errno == EEXIST)
            return fail(std::string(what) + " " + quoteForMessage(path) + " already exists; it is never overwritten");
        return systemError("cannot create", what, path, errno);
    }
    if (auto filled = fillNewFile(file, path, content); !filled.ok()) {
        if (file.fd >= 0) file.closeNow();
        ::unlink(path.c_str());
        return fail("cannot write " + std::string(what) + " " + quoteForMessage(path) + ": " + filled.error().message);
    }
    return {};
}

}  // namespace orvo::tool
