// Standard base64 (RFC 4648 alphabet, "=" padding) in strict mode: no white space, no missing
// padding, no non-zero padding bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace orvo {

std::string encodeBase64(std::span<const std::uint8_t> bytes);

// Strict decoding; the error names the offending input byte.
Result<std::vector<std::uint8_t>> decodeBase64(std::string_view text);

// Accepts exactly the canonical base64 of `length` bytes (decodes strictly to that many bytes
// and re-encodes to the same text); anything else is "invalid manifest encoding".
Result<std::vector<std::uint8_t>> decodeFixed(std::string_view text, std::size_t length);

}  // namespace orvo
