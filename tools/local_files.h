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

#include "result.h"

namespace orvo::tool {

// At most `limit` bytes from the start of the file; a shorter file is read whole.
Result<std::string> readAtMost(std::string_view what, const std::string& path, std::size_t limit);

// Hands the file's content to `sink` in chunks and returns the number of bytes read. Reading
// stops once more than `stopAfter` bytes have been seen, so that an oversized file is noticed
// without being read to its end.
Result<std::int64_t> streamFile(std::string_view what, const std::string& path, std::int64_t stopAfter,
                                const std::function<void(std::span<const std::uint8_t>)>& sink);

// Creates `path` (it must not exist, not even as a symbolic link) readable and writable by its
// owner only, writes `content` and flushes it to disk. On any failure after creation the file
// is removed, so that no partial key is ever left behind.
Status writeNewPrivateFile(std::string_view what, const std::string& path, std::string_view content);

}  // namespace orvo::tool
