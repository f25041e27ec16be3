// The release's work folder, which holds the signed copies, osslsigncode's log and the manifest
// between the steps of a run and from one run to the next. It is the publisher's alone: anyone
// else who could write in it could plant a link where the tool writes (and have a private key
// made readable, or a file appended to) or swap a signed copy between its check and its use. So
// it is opened once, refused unless it is a real folder of this user that nobody else can write,
// and every file in it is reached from that handle without following links.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "local_files.h"
#include "result.h"

namespace orvo::tool {

// The regular file `name` in the folder `folder`, whole, at most `limit` bytes; nullopt when
// there is none. A link, a FIFO or a device of that name is an error, never followed or waited
// on. `shown` names the file in messages.
Result<std::optional<std::string>> readFileAt(int folder, std::string_view name, std::size_t limit, const std::string& shown);

class workFolder {
public:
    // Opens `name` in `parent`, creating it mode 0700 (whatever the umask) when it is missing.
    // An existing one must be a folder (not a link to one), owned by this user and not writable
    // by group or others; nothing is written into a folder that is refused.
    static Result<workFolder> open(const std::string& parent, const std::string& name);

    const std::string& path() const { return path_; }
    int fd() const { return folder_->fd; }
    // The name as the user sees it, for messages.
    std::string shown(std::string_view name) const;

    // The regular file `name`, whole, at most `limit` bytes; nullopt when there is none. A link,
    // a FIFO or a device of that name is an error, never followed or waited on.
    Result<std::optional<std::string>> read(std::string_view name, std::size_t limit) const;

    // Writes `content` under a temporary name, flushed, with exactly `mode`, and moves it to
    // `name`: over an existing file when `replace`, else only when `name` is free (an existing
    // file that holds exactly `content` counts as written).
    Status write(std::string_view name, std::string_view content, mode_t mode, bool replace) const;

    // A file opened for appending (created 0600), never through a link and never a FIFO.
    Result<int> openLog(std::string_view name) const;

    // Removes `name` when it exists; a missing file is no error.
    Status remove(std::string_view name) const;

    // Takes the exclusive lock on the file `name` (created 0600) for as long as this folder is
    // open. False when another process holds it.
    Result<bool> tryLock(std::string_view name);

private:
    workFolder(std::string path, int fd);

    std::string path_;
    std::shared_ptr<fileDescriptor> folder_;
    std::shared_ptr<fileDescriptor> lock_;
};

}  // namespace orvo::tool
