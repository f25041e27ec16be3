#include "setup_controls.h"

#include "procedures.h"
#include "utf.h"

namespace orvo::win {

LRESULT send(HWND control, UINT messageId, WPARAM wParam, LPARAM lParam) {
    return api::SendMessageW(control, messageId, wParam, lParam);
}

void textControl(HWND control, std::string_view text) {
    const utf converted(text);
    api::SetWindowTextW(control, converted.get());
}

std::string controlText(HWND control) {
    wchar_t buffer[2048] = {};
    const int length = api::GetWindowTextW(control, buffer, 2048);
    if (length <= 0) return {};
    return narrow(std::wstring_view(buffer, static_cast<std::size_t>(length)));
}

}  // namespace orvo::win
