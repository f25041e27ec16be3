// What Windows has registered for the browser: the highest installed version and a folder that
// holds an existing installation. Read-only, and never an error: an entry that is absent,
// unreadable or malformed simply does not count. Every key a call opens is closed before it
// returns, so calls are independent and may run on any thread.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace orvo::win {

inline constexpr wchar_t kUninstallKeyPath[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr wchar_t kBrowserKeyPath[] = L"Software\\Norvatek\\OrvoBrowser";

// The REG_SZ value `valueName` of the open `key` (which needs KEY_QUERY_VALUE) as UTF-8, cut
// at its first NUL. Empty when the value is missing, of any other type (REG_EXPAND_SZ
// included), stored in fewer than 2 or more than 8192 bytes, or cannot be read again at the
// size first reported.
std::string registryString(HKEY key, const wchar_t* valueName);

// The highest release version in the "DisplayVersion" of the Uninstall entries whose
// "DisplayName" is "Orvo Browser" ignoring case, over both hives and both views; "0.0.0" when
// none counts.
std::string installedVersion();

// `folder` in normal form when it is a valid installation folder text and holds both
// "Orvo Browser.exe" and "Uninstall Orvo Browser.exe" (links followed), neither of them a
// folder; otherwise empty.
std::string usableSetupDirectory(std::string_view folder);

// The first usable folder the registry names, or empty. Order: HKEY_CURRENT_USER before
// HKEY_LOCAL_MACHINE, the 64-bit view before the 32-bit one, and within a view the browser's
// own "InstallPath" before the matching Uninstall entries' "InstallLocation", in enumeration
// order. A value naming an unusable folder does not stop the search.
std::string existingSetupDirectory();

}  // namespace orvo::win
