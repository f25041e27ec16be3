/*
 * Two pure tests on a listed name and a counter that limits how many entries get handled; neither
 * test touches the file system.
 */
#include "staging_rules.h"

namespace orvo {

bool isRunFolderName(std::wstring_view name) {
    constexpr std::wstring_view prefix = L"release-";
    if (!name.starts_with(prefix)) return false;
    const std::wstring_view digits = name.substr(prefix.size());
    if (digits.empty() || digits.size() > 20) return false;
    for (const wchar_t c : digits)
        if (c < L'0' || c > L'9') return false;
    return true;
}

bool isOpenableName(std::wstring_view name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    if (name.back() == L'.' || name.back() == L' ') return false;
    for (const wchar_t c : name)
        if (c < 0x20 || c == L'\\' || c == L'/') return false;
    return true;
}

bool entryBudget::take() {
    if (!bounded_) return true;
    // Checked before the decrement because left_ is unsigned: taking from 0 would wrap to a huge
    // budget.
    if (left_ == 0) return false;
    --left_;
    return true;
}

}  // namespace orvo
