/*
 * Escapes and limits text in one pass, counting characters written rather than bytes read.
 */
#include "server_text.h"

namespace orvo {

std::string serverTextForMessage(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = byte > 0x20 && byte < 0x7F;
        // Tested before writing: with 198 characters shown, a blank's three would make 201, so the
        // ellipsis comes instead.
        if (shown.size() + (plain ? 1 : 3) > kServerTextLimit) return shown + "\u2026";
        if (plain) {
            shown.push_back(c);
        } else {
            shown.push_back('%');
            shown.push_back(kHex[byte >> 4]);
            shown.push_back(kHex[byte & 15]);
        }
    }
    return shown;
}

}  // namespace orvo
