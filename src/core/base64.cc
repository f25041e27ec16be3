/*
 * Converts between bytes and base64 text, three bytes to four characters at a time through a
 * 24-bit value. Decoding checks each character, the position of padding and the unused bits, and
 * reports the first offending offset. The fixed-length decoder builds on both directions: it
 * decodes, checks the size, then encodes again and compares.
 */
#include "base64.h"

namespace orvo {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet: gives 0 to 63, or -1 for any other character. "=" gives -1 too, so
// padding in a wrong place is refused as an illegal byte.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

Error illegalByte(std::size_t offset) {
    return errorOf(errorKind::base64IllegalByte, {std::to_string(offset)});
}

}  // namespace

std::string encodeBase64(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Rounds up to whole groups, which is the exact output length: 4 bytes give (4 + 2) / 3 * 4 =
    // 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left, and the missing ones count as zero. The single byte 0x4D makes v
    // = 0x4D0000, whose top sextets are 19 and 16, so the text is "TQ==".
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        const std::uint32_t v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

Result<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t quad = 0; quad < text.size(); quad += 4) {
        // An incomplete last group is reported at its first character.
        if (text.size() - quad < 4) return illegalByte(quad);
        int v[4];
        std::size_t padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[quad + j];
            // Padding counts only in the third or fourth place of the last group. The entries of v
            // from there on stay unset, so the code below must consult padding before it reads
            // v[2] or v[3].
            if (c == '=' && j >= 2 && quad + 4 == text.size()) {
                if (j == 2 && text[quad + 3] != '=') return illegalByte(quad + 3);
                padding = 4 - j;
                break;
            }
            v[j] = sextet(c);
            if (v[j] < 0) return illegalByte(quad + j);
        }
        const std::uint32_t bits = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                                   (padding < 2 ? static_cast<std::uint32_t>(v[2]) << 6 : 0) |
                                   (padding < 1 ? static_cast<std::uint32_t>(v[3]) : 0);
        // Strict mode: the bits below the last encoded byte must be zero.
        if (padding == 2 && (bits & 0xFFFF) != 0) return illegalByte(quad + 1);
        // "TWF=" has bits 0x4D6140; the low byte 0x40 belongs to no output byte, so offset 2 is
        // reported.
        if (padding == 1 && (bits & 0xFF) != 0) return illegalByte(quad + 2);
        out.push_back(static_cast<std::uint8_t>(bits >> 16));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(bits));
    }
    return out;
}

Result<std::vector<std::uint8_t>> decodeFixed(std::string_view text, std::size_t length) {
    auto decoded = decodeBase64(text);
    // ok() has to come first, since the other two tests read the decoded value.
    if (!decoded.ok() || decoded->size() != length || encodeBase64(*decoded) != text)
        return errorOf(errorKind::manifestEncoding);
    return decoded;
}

}  // namespace orvo
