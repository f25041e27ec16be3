#include "registry.h"

#include <array>

#include "file_info.h"
#include "installed_product.h"
#include "owned.h"
#include "procedures.h"
#include "setup_options.h"
#include "utf.h"

namespace orvo::win {
namespace {

// A per-user installation comes before a machine-wide one, and each hive is read in both
// registry views, the 64-bit one first: an installer of either bitness may have registered the
// browser.
const HKEY kDiscoveryHives[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
constexpr REGSAM kDiscoveryViews[] = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};

// Windows allows far fewer subkeys than this under one key; the bound only keeps a damaged hive
// that never reports the end from holding the caller forever.
constexpr DWORD kLastEnumerationIndex = 32767;
// Key names are at most 255 characters, so a name that does not fit is not a real entry.
constexpr DWORD kNameBufferUnits = 512;

uniqueKey openKey(HKEY parent, const wchar_t* path, REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return {};
    return uniqueKey(key);
}

struct uninstallEntry {
    std::string displayName;
    std::string value;  // the value the caller asked for
};

// Reads "DisplayName" and `valueName` of each Uninstall entry of one hive and view, in
// enumeration order, and hands them to `visit` once the entry's key is closed again. Stops and
// returns true as soon as `visit` does.
template <class Visit>
bool visitUninstallEntries(HKEY hive, REGSAM view, const wchar_t* valueName, Visit visit) {
    // An unbound procedure would report success for every index and enumerate nothing real.
    if (!api::RegEnumKeyExW.available()) return false;
    const uniqueKey uninstall = openKey(hive, kUninstallKeyPath, view);
    if (!uninstall) return false;
    for (DWORD index = 0; index <= kLastEnumerationIndex; ++index) {
        std::array<wchar_t, kNameBufferUnits> name{};
        DWORD length = kNameBufferUnits;
        const LSTATUS status =
            api::RegEnumKeyExW(uninstall.get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) continue;  // this index only: the next one may still be readable
        uninstallEntry entry;
        {
            const uniqueKey subkey = openKey(uninstall.get(), name.data(), view);
            if (!subkey) continue;
            entry.displayName = registryString(subkey.get(), L"DisplayName");
            entry.value = registryString(subkey.get(), valueName);
        }
        if (visit(entry)) return true;
    }
    return false;
}

}  // namespace

std::string registryString(HKEY key, const wchar_t* valueName) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
    if (type != REG_SZ || !registryTextSizeAccepted(size)) return {};
    // Rounded up so an odd size still fits; zero-filled so a value that shrank in between ends at
    // a NUL.
    std::u16string units((size + 1) / 2, u'\0');
    DWORD read = size;
    if (RegQueryValueExW(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(units.data()), &read) !=
        ERROR_SUCCESS) {
        return {};
    }
    return registryText(units);
}

std::string installedVersion() {
    std::string best(kNothingInstalled);
    for (const HKEY hive : kDiscoveryHives) {
        for (const REGSAM view : kDiscoveryViews) {
            visitUninstallEntries(hive, view, L"DisplayVersion", [&](const uninstallEntry& entry) {
                if (isBrowserDisplayName(entry.displayName)) best = higherInstalledVersion(best, entry.value);
                return false;
            });
        }
    }
    return best;
}

std::string usableSetupDirectory(std::string_view folder) {
    const Result<std::string> normalized = normalizeSetupDirectory(folder);
    if (!normalized.ok()) return {};
    const std::wstring base = wide(normalized.value()) + L"\\";
    const bool browser = isExistingFile(base + wide(kBrowserExecutableName));
    const bool uninstaller = isExistingFile(base + wide(kUninstallerExecutableName));
    return browser && uninstaller ? normalized.value() : std::string();
}

std::string existingSetupDirectory() {
    for (const HKEY hive : kDiscoveryHives) {
        for (const REGSAM view : kDiscoveryViews) {
            std::string installPath;  // stays empty, and so unusable, when the key does not open
            if (const uniqueKey browserKey = openKey(hive, kBrowserKeyPath, view)) {
                installPath = registryString(browserKey.get(), L"InstallPath");
            }
            if (std::string folder = usableSetupDirectory(installPath); !folder.empty()) return folder;
            std::string found;
            const auto usable = [&](const uninstallEntry& entry) {
                if (!isBrowserDisplayName(entry.displayName)) return false;
                found = usableSetupDirectory(entry.value);
                return !found.empty();
            };
            if (visitUninstallEntries(hive, view, L"InstallLocation", usable)) return found;
        }
    }
    return {};
}

}  // namespace orvo::win
