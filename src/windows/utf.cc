/*
 * Converts between UTF-8 and the UTF-16 of Windows calls, moving code units over one for one
 * because wchar_t is 16 bits wide there.
 */
#include "utf.h"

#include "text.h"

namespace orvo::win {

std::wstring wide(std::string_view text) {
    const std::u16string units = text::utf8ToUtf16(text);
    return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view text) {
    return text::utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

utf::utf(std::string_view text) : buffer_(wide(text)), valid_(text.find('\0') == std::string_view::npos) {}

}  // namespace orvo::win
