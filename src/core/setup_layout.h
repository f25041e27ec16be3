// Decisions of the setup window that need no window: the one scale factor of a run, the terms
// text as an EDIT control shows it, the folder the options page starts with, the security mode
// that a set of option buttons stands for, and the texts of each page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvo {

// The window is laid out in a design space of this many client pixels.
inline constexpr int kSetupDesignWidth = 680;
inline constexpr int kSetupDesignHeight = 620;

// The smallest of dpi/96, (screenHeight-72)/620 and (screenWidth-48)/680; a dpi of 0 counts as
// 96. No lower bound: a small screen shrinks the window below its design size.
double setupWindowScale(std::uint32_t dpi, std::int32_t screenWidth, std::int32_t screenHeight);

// v × scale, truncated toward zero.
std::int32_t scaledLength(double scale, std::int32_t v);

// Every line end as CR LF: CR LF pairs and lone LFs both become one CR LF; a lone CR stays.
std::string crlfLineEnds(std::string_view text);

// The folder of an existing installation when there is one; otherwise
// <localAppData>\Programs\Orvo Browser, or empty when local application data is not defined
// (absent or empty).
std::string defaultSetupFolder(std::string_view existingFolder, const std::optional<std::string>& localAppData);

// "max" wins over "normal"; with neither checked the mode is "hardened", whatever the Hardened
// button says.
std::string_view setupSecurityMode(bool normalChecked, bool maxChecked);

// The setup window's four pages, in the order the user meets them.
enum class setupPage : std::uint8_t { terms, options, progress, finish };
inline constexpr std::size_t kSetupPageCount = 4;

struct setupPageTexts {
    std::string_view title;
    std::string_view subtitle;
    std::string_view continueLabel;
};

// The texts of each page; the finish page has a success and a failure form.
setupPageTexts pageTexts(setupPage page, bool failed);

}  // namespace orvo
