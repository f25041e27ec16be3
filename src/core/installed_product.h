// What an installation of the browser leaves behind for a later run to find (the display name
// of its Uninstall entries, its two application files), and the rules for reading those
// entries. The Windows layer reads the registry and the disk; the decisions live here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvo {

inline constexpr std::string_view kBrowserDisplayName = "Orvo Browser";
inline constexpr std::string_view kBrowserExecutableName = "Orvo Browser.exe";
inline constexpr std::string_view kUninstallerExecutableName = "Uninstall Orvo Browser.exe";
// The version scan's result when nothing is registered: below every real release.
inline constexpr std::string_view kNothingInstalled = "0.0.0";

// A registry text is read only when its stored size is from 2 to 8192 bytes: anything larger
// is not something the browser's installer wrote, and is not worth allocating for.
inline constexpr std::uint32_t kMinRegistryTextBytes = 2;
inline constexpr std::uint32_t kMaxRegistryTextBytes = 8192;
bool registryTextSizeAccepted(std::uint32_t bytes);

// The text of a registry string buffer: up to its first NUL unit, or all of it when it holds
// none (the registry does not guarantee a terminator); an unpaired surrogate becomes U+FFFD.
std::string registryText(std::u16string_view units);

// An Uninstall entry is the browser's when its display name is "Orvo Browser" under simple
// case folding; a suffix such as " Beta" makes it another product.
bool isBrowserDisplayName(std::string_view displayName);

// `candidate` when it is a release version above `best`, else `best`. `best` must be a release
// version; an invalid candidate never counts.
std::string higherInstalledVersion(std::string_view best, std::string_view candidate);

}  // namespace orvo
