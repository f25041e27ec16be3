// How a text that the release server chose may appear inside one of this program's messages.
// Those messages are shown in the setup window and the error box as the program's own words, so
// a server must not be able to write prose, line breaks or terminal controls into them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvo {

// At most this many characters of the server's text are shown, before the ellipsis.
inline constexpr std::size_t kServerTextLimit = 200;

// Every byte at or below the blank, DEL and every byte of 0x80 or above is written as "%XX"
// (uppercase hex), so the result is printable ASCII without blanks. A result longer than
// kServerTextLimit is cut to that length, never inside an escape, and ends with "…".
std::string serverTextForMessage(std::string_view text);

}  // namespace orvo
