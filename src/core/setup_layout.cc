/*
 * Pure calculations and fixed texts behind the setup window. No function keeps state or calls
 * another here, so they can be used in any order; scaledLength takes a factor such as
 * setupWindowScale returns.
 */
#include "setup_layout.h"

#include <algorithm>

namespace orvo {

double setupWindowScale(std::uint32_t dpi, std::int32_t screenWidth, std::int32_t screenHeight) {
    if (dpi == 0) dpi = 96;
    const double byDpi = static_cast<double>(dpi) / 96.0;
    const double byHeight = static_cast<double>(screenHeight - 72) / kSetupDesignHeight;
    const double byWidth = static_cast<double>(screenWidth - 48) / kSetupDesignWidth;
    // At 144 dpi on a 1366 by 768 screen the factors are 1.5, about 1.12 and about 1.94, so the
    // height decides.
    return std::min(std::min(byDpi, byHeight), byWidth);
}

std::int32_t scaledLength(double scale, std::int32_t v) {
    return static_cast<std::int32_t>(static_cast<double>(v) * scale);
}

std::string crlfLineEnds(std::string_view text) {
    std::string out;
    // Room for one added CR per 32 bytes; text with shorter lines merely grows the string again.
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // the LF follows
        // Serves lone LFs and pairs alike, because a pair's own CR was skipped above.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string defaultSetupFolder(std::string_view existingFolder, const std::optional<std::string>& localAppData) {
    if (!existingFolder.empty()) return std::string(existingFolder);
    if (!localAppData || localAppData->empty()) return {};
    // Trailing separators are dropped before the join, so "D:\Data\" does not give a doubled
    // backslash; the size test keeps at least one character.
    std::string folder = *localAppData;
    while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    folder += "\\Programs\\Orvo Browser";
    return folder;
}

std::string_view setupSecurityMode(bool normalChecked, bool maxChecked) {
    if (maxChecked) return "max";
    if (normalChecked) return "normal";
    return "hardened";
}

setupPageTexts pageTexts(setupPage page, bool failed) {
    switch (page) {
    case setupPage::options:
        return {"Make Orvo yours", "Choose your starting protection and installation folder.", "Install Orvo"};
    case setupPage::progress:
        return {"Installing Orvo", "Download, verification and installation happen here.",
                "Installing\u2026"};
    case setupPage::finish:
        if (failed) return {"Installation needs attention", "Your browser profile has not been reset.", "Try again"};
        return {"Orvo is ready", "Installation finished. Choose what happens when you finish.", "Finish"};
    case setupPage::terms:
        // Leaves for the return after the switch, which also answers a value outside the
        // enumeration.
        break;
    }
    return {"Welcome to Orvo", "Review the terms before continuing.", "Continue"};
}

}  // namespace orvo
