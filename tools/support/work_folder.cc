/*
 * Opens one private folder, checks that this user owns it and that nobody else can write in it,
 * then reads, writes, appends to, locks and removes files relative to that open handle. Reads, the
 * log and the lock all pass through one opener that turns away links and anything but regular
 * files. Writes go to a fresh temporary file that is renamed into place once it is flushed. The
 * folder must be opened first, since the other operations use its descriptor, and a lock lasts
 * through the descriptor the object keeps.
 */
#include "work_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "arguments.h"

namespace orvo::tool {
namespace {

constexpr mode_t kPrivateFolder = S_IRWXU;

// Takes the error number as an argument, so a caller can save errno before clean-up calls that may
// change it.
Error systemError(std::string_view action, const std::string& what, int error) {
    return fail(std::string(action) + " " + what + ": " + std::strerror(error));
}

// A regular file opened without following a final link and without waiting on a FIFO.
Result<std::optional<int>> openRegular(int folder, std::string_view name, int flags, const std::string& shown) {
    // The mode 0600 counts only when the file is created, and the umask can still reduce it, so
    // openLog and tryLock set the mode again afterwards.
    const int fd = ::openat(folder, std::string(name).c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    // Only an open without O_CREAT can report a missing file as nullopt. That is why openLog and
    // tryLock use the descriptor without testing for an empty result.
    if (fd < 0 && errno == ENOENT && (flags & O_CREAT) == 0) return std::optional<int>();
    if (fd < 0 && errno == ELOOP) return fail(shown + " is a symbolic link; the work folder holds files only");
    // A FIFO without a reader, opened for writing without waiting.
    if (fd < 0 && errno == ENXIO) return fail(shown + " is not a regular file");
    if (fd < 0) return systemError("cannot open", shown, errno);
    struct stat facts {};
    // The check is made on the open descriptor, not the name, so the file checked is the file
    // used. It also catches what opens without error, such as a folder or a FIFO opened for
    // reading.
    if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
        ::close(fd);
        return fail(shown + " is not a regular file");
    }
    return std::optional<int>(fd);
}

}  // namespace

workFolder::workFolder(std::string path, int fd)
    : path_(std::move(path)), folder_(std::make_shared<fileDescriptor>(fd)) {}

// For messages only: the operations here reach files through the folder's descriptor, not through
// this path.
std::string workFolder::shown(std::string_view name) const {
    return quoteForMessage((std::filesystem::path(path_) / name).string());
}

Result<workFolder> workFolder::open(const std::string& parent, const std::string& name) {
    const std::string shownFolder = quoteForMessage((std::filesystem::path(parent) / name).string());
    const fileDescriptor above(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (above.fd < 0) return systemError("cannot open the folder of the release file", quoteForMessage(parent), errno);
    // Remembers whether this call made the folder: the mode is set only on a new folder, and an
    // existing one is judged as found.
    bool created = ::mkdirat(above.fd, name.c_str(), kPrivateFolder) == 0;
    if (!created && errno != EEXIST) return systemError("cannot create the work folder", shownFolder, errno);
    const int fd = ::openat(above.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // With O_DIRECTORY and O_NOFOLLOW together, a link may be reported as ENOTDIR instead of
    // ELOOP, so both lead to the same message.
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR))
        return fail("the work folder " + shownFolder + " is not a folder but a link or a file; remove it, and the run makes its own");
    if (fd < 0) return systemError("cannot open the work folder", shownFolder, errno);
    workFolder folder((std::filesystem::path(parent) / name).string(), fd);
    struct stat facts {};
    if (::fstat(fd, &facts) != 0) return systemError("cannot read the work folder", shownFolder, errno);
    // The umask may have taken bits away or, with 002, left the group's; the mode is set exactly.
    if (created && ::fchmod(fd, kPrivateFolder) != 0) return systemError("cannot make private the work folder", shownFolder, errno);
    if (facts.st_uid != ::geteuid())
        return fail("the work folder " + shownFolder + " belongs to user " + std::to_string(facts.st_uid) +
                    ", not to this user: someone else could change the signed copies in it; remove it, and the run makes its own");
    // The mode was read before fchmod, so it is not tested for a new folder. For an existing one,
    // 0755 passes, 0775 is refused for its group and 0777 for others.
    if (!created && (facts.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fail("the work folder " + shownFolder + " can be written by " +
                    ((facts.st_mode & S_IWOTH) != 0 ? "others" : "its group") +
                    ": someone else could change the signed copies in it; make it private (chmod 700) or remove it");
    return folder;
}

Result<std::optional<std::string>> workFolder::read(std::string_view name, std::size_t limit) const {
    return readFileAt(fd(), name, limit, shown(name));
}

Result<std::optional<std::string>> readFileAt(int folder, std::string_view name, std::size_t limit, const std::string& what) {
    auto opened = openRegular(folder, name, O_RDONLY, what);
    if (!opened.ok()) return opened.error();
    // Nullopt means no such file; an empty file gives an empty string instead.
    if (!*opened) return std::optional<std::string>();
    const fileDescriptor file(**opened);
    std::string content;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = readSome(file.fd, buffer, sizeof buffer);
        if (n < 0) return systemError("cannot read", what, errno);
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
        // Tested after each chunk, so a growing file is stopped too, with at most one buffer held
        // beyond the limit. With a limit of 100, a file of 100 bytes is accepted and one of 101
        // refused.
        if (content.size() > limit) return fail(what + " holds more than " + std::to_string(limit) + " bytes");
    }
    return std::optional<std::string>(std::move(content));
}

Status workFolder::write(std::string_view name, std::string_view content, mode_t mode, bool replace) const {
    const std::string what = shown(name);
    std::string temporary;
    int out = -1;
    std::random_device random;
    for (int attempt = 0; attempt < 16 && out < 0; ++attempt) {
        temporary = "." + std::string(name) + ".new-" + std::to_string(random());
        // O_EXCL refuses a name already taken, even by a link, so only a new file is written. A
        // taken name gets another random suffix, up to 16 tries; any other error ends the attempt.
        out = ::openat(fd(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0 && errno != EEXIST) return systemError("cannot create", shown(temporary), errno);
    }
    if (out < 0) return fail("cannot create a temporary file for " + what);
    fileDescriptor file(out);
    // The error argument is built before this runs, so unlinkat cannot disturb the errno it
    // reports.
    const auto abandon = [&](Error error) {
        ::unlinkat(fd(), temporary.c_str(), 0);
        return error;
    };
    if (::fchmod(file.fd, mode) != 0) return abandon(systemError("cannot set the mode of", what, errno));
    if (auto written = writeAll(file.fd, content); !written.ok()) return abandon(fail("cannot write " + what + ": " + written.error().message));
    // Flushed and closed before the rename, so the final name never points to content that failed
    // to reach the disk; close can also report a late write error.
    if (::fsync(file.fd) != 0 || file.closeNow() != 0) return abandon(systemError("cannot write", what, errno));
    // RENAME_NOREPLACE makes the test for a free name and the move a single step, leaving no gap
    // for another process to create the file.
    const int moved = ::renameat2(fd(), temporary.c_str(), fd(), std::string(name).c_str(), replace ? 0 : RENAME_NOREPLACE);
    if (moved != 0) {
        const int error = errno;
        ::unlinkat(fd(), temporary.c_str(), 0);
        if (error == EEXIST) {
            // The new content's size serves as the limit: against 10 new bytes, an existing file
            // of 11 fails to read and so counts as different.
            const auto existing = read(name, content.size());
            if (existing.ok() && *existing && **existing == content) return {};
            return fail(what + " already exists with other content; it is never overwritten");
        }
        return systemError("cannot rename the temporary file to", what, error);
    }
    // Flushing the folder makes the rename itself last. EINVAL is let through because some file
    // systems cannot sync a folder. An error here comes after the move, so the new content is
    // already under its name.
    if (::fsync(fd()) != 0 && errno != EINVAL) return systemError("cannot flush", quoteForMessage(path_), errno);
    return {};
}

// The caller receives a bare descriptor and must close it.
Result<int> workFolder::openLog(std::string_view name) const {
    auto opened = openRegular(fd(), name, O_WRONLY | O_CREAT | O_APPEND, shown(name));
    if (!opened.ok()) return opened.error();
    const int log = **opened;
    // The log quotes the signing tool, which may name key files and token labels.
    if (::fchmod(log, S_IRUSR | S_IWUSR) != 0) {
        const int error = errno;
        ::close(log);
        return systemError("cannot set the mode of", shown(name), error);
    }
    return log;
}

Status workFolder::remove(std::string_view name) const {
    // A link is removed itself, not its target, and a folder of that name is an error.
    if (::unlinkat(fd(), std::string(name).c_str(), 0) != 0 && errno != ENOENT) return systemError("cannot remove", shown(name), errno);
    return {};
}

// The lock belongs to this particular open of the file, so a second call for the same name while
// it is held also gives false, even in the same process.
Result<bool> workFolder::tryLock(std::string_view name) {
    auto opened = openRegular(fd(), name, O_RDWR | O_CREAT, shown(name));
    if (!opened.ok()) return opened.error();
    auto lock = std::make_shared<fileDescriptor>(**opened);
    if (::fchmod(lock->fd, S_IRUSR | S_IWUSR) != 0) return systemError("cannot set the mode of", shown(name), errno);
    if (::flock(lock->fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return false;
        return systemError("cannot lock", shown(name), errno);
    }
    // Stored only once the lock is held, so a failed attempt leaves an earlier lock in place.
    lock_ = std::move(lock);
    return true;
}

}  // namespace orvo::tool
