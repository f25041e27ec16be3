// The byte streams that payload code reads and writes. The Windows layer adapts files and
// response bodies to them; tests adapt memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "result.h"

namespace orvo {

// Fills a prefix of the buffer and returns its length, never more than the buffer's size.
// 0 means the end of the stream: before its end a reader never returns 0 for a non-empty buffer.
using byteReader = std::function<Result<std::size_t>(std::span<std::uint8_t>)>;

// Lends the stream's next bytes, at most `most` of them: they stay valid until the next call.
// An empty span means the end of the stream. A source that reads into a buffer of its own lends
// it instead of copying it into the caller's.
using byteLender = std::function<Result<std::span<const std::uint8_t>>(std::size_t most)>;

// Takes all the bytes or returns an error.
using byteWriter = std::function<Status(std::span<const std::uint8_t>)>;

// A status text (UTF-8) and a percentage: 0 to 100, or negative for "no idea how far".
using progressReport = std::function<void(std::string_view status, std::int64_t percent)>;

}  // namespace orvo
