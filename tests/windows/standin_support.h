// The stand-in browser installer as the tests use it: packed with the settings a test needs,
// staged with a release record that proves it, and the registry entries it leaves removed again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "manifest.h"
#include "setup_options.h"

namespace orvo::test {

// What the stand-in does when started as an installer (see tests/standin/standin.cc).
struct standinSettings {
    std::string version = "10.9.0";
    std::uint32_t exitCode = 0;       // non-zero: exit with it without installing
    std::uint32_t delayMs = 0;        // before exiting
    std::uint32_t phaseDelayMs = 0;   // between the two phase messages
    std::vector<std::string> omit;    // "Orvo Browser.exe" and/or "Uninstall Orvo Browser.exe"
    std::string requireTermsRevision; // exit 51010 when /ORVO_TERMS_REVISION= differs
    std::wstring recordCommandLine;   // where to write the received command line (UTF-8)
    bool noRegistry = false;
};

// The built stand-in with its configuration block, padded to `size` bytes, or to the smallest
// size that holds it when `size` is smaller. The same layout pack-standin.py writes.
std::string packStandin(const standinSettings& settings, std::size_t size = 0);

// The payload that the build packs with pack-standin.py: version 10.9.0, 1 MiB, no other setting.
std::wstring buildPackedPayload();

// Choices as the setup window hands them on: the embedded terms accepted now, the mode
// "hardened", the folder to install to and the window handle the installer is told.
setupOptions acceptedSetupOptions(const std::wstring& installFolder, std::uint64_t window);

// A release of `bytes` named `path` that expires in an hour.
signedRelease releaseOf(const std::string& bytes, const std::string& version, const std::string& path);

// The REG_SZ value under HKEY_CURRENT_USER, empty when it is absent.
std::wstring currentUserString(const std::wstring& key, const std::wstring& name);
void setCurrentUserString(const std::wstring& key, const std::wstring& name, const std::wstring& value);

// Removes what the stand-in registers under HKEY_CURRENT_USER.
void removeStandinRegistration();

inline constexpr wchar_t kStandinUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvoBrowser";
inline constexpr wchar_t kStandinProductKey[] = L"Software\\Norvatek\\OrvoBrowser";

}  // namespace orvo::test
