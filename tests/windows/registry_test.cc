/*
 * Plants values in the real registry and small fake installations on disk, then checks what the
 * discovery functions make of them. Entries go into the user and machine hives and into the 64-bit
 * and 32-bit views, because a real installer may have used either. The Discovery fixture clears
 * the browser's entries before and after each test, since they all share one registry. Running
 * these tests therefore removes a real registration of the browser too, needs write access to the
 * machine hive, and must not overlap with another run.
 */
#include "registry.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "case_fold.h"
#include "owned.h"
#include "test_support.h"
#include "utf.h"

namespace orvo::win {
namespace {

using test::temporaryFolder;

// Every key these tests create carries this prefix, so a clean-up finds them even when a test
// stopped half-way.
constexpr wchar_t kTestPrefix[] = L"OrvoDiscoveryTest";
// Holds raw values for the string tests. It lies outside the Uninstall key, so the clean-up
// deletes it by a separate call.
constexpr wchar_t kScratchKeyPath[] = L"Software\\OrvoDiscoveryTest";
const HKEY kHives[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
// Combined with kHives this gives the four passes of the clean-up.
constexpr REGSAM kViews[] = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};

struct registryValue {
    std::wstring name;
    DWORD type = REG_SZ;
    std::u16string data;  // stored exactly, terminator included only when written here
};

// A REG_SZ as installers store it: with its terminating NUL.
registryValue text(std::wstring name, std::u16string_view value, DWORD type = REG_SZ) {
    // The terminator becomes part of the stored size: "3.0.0" is written as 6 units, or 12 bytes.
    return {std::move(name), type, std::u16string(value) + u'\0'};
}

// Passes the size of the whole buffer and not the length up to the first NUL, so embedded
// terminators and unterminated strings reach the registry as given. A failed write is reported,
// and the remaining values are still written.
void writeValues(HKEY key, const std::vector<registryValue>& values) {
    for (const registryValue& v : values) {
        EXPECT_EQ(RegSetValueExW(key, v.name.c_str(), 0, v.type, reinterpret_cast<const BYTE*>(v.data.data()),
                                 static_cast<DWORD>(v.data.size() * sizeof(char16_t))),
                  ERROR_SUCCESS);
    }
}

// Creates missing parent keys as well, and opens the key if it already exists. A view of 0 leaves
// the choice to the process. On failure the test is marked failed but continues with an empty
// handle.
uniqueKey createKey(HKEY hive, REGSAM view, const std::wstring& path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(hive, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return uniqueKey(key);
}

void writeUninstallEntry(HKEY hive, REGSAM view, const std::wstring& name, const std::vector<registryValue>& values) {
    // The prefix goes before every entry name, so the clean-up also finds entries whose display
    // name is not the browser's, such as "Orvo Browser Beta".
    const uniqueKey key = createKey(hive, view, std::wstring(kUninstallKeyPath) + L"\\" + kTestPrefix + name);
    writeValues(key.get(), values);
}

void writeBrowserEntry(HKEY hive, REGSAM view, const std::wstring& name, std::u16string_view displayVersion) {
    writeUninstallEntry(hive, view, name,
                        {text(L"DisplayName", u"Orvo Browser"), text(L"DisplayVersion", displayVersion)});
}

void writeInstallLocation(HKEY hive, REGSAM view, const std::wstring& name, std::u16string_view displayName,
                          const std::wstring& folder) {
    // On Windows wchar_t is 16 bits wide, so copying unit by unit preserves the path exactly.
    const std::u16string location(folder.begin(), folder.end());
    writeUninstallEntry(hive, view, name, {text(L"DisplayName", displayName), text(L"InstallLocation", location)});
}

// The value name is fixed, so a second call for the same hive and view replaces the earlier
// folder.
void writeInstallPath(HKEY hive, REGSAM view, const std::wstring& folder) {
    const uniqueKey key = createKey(hive, view, kBrowserKeyPath);
    writeValues(key.get(), {text(L"InstallPath", std::u16string(folder.begin(), folder.end()))});
}

// Other tests in this prefix register the browser too (the stand-in installer, the updater
// scenarios); each test here starts without any of those entries and leaves none behind.
void removeBrowserEntries() {
    for (const HKEY hive : kHives) {
        for (const REGSAM view : kViews) {
            HKEY opened = nullptr;
            if (RegOpenKeyExW(hive, kUninstallKeyPath, 0, KEY_ALL_ACCESS | view, &opened) == ERROR_SUCCESS) {
                const uniqueKey uninstall(opened);
                // Names are gathered first and deleted after the enumeration. Deleting entry 0
                // during the loop would move entry 1 into its place, and the next index would skip
                // it.
                std::vector<std::wstring> doomed;
                for (DWORD index = 0;; ++index) {
                    // A registry key name has at most 255 characters, so this buffer is large
                    // enough.
                    wchar_t name[512] = {};
                    // RegEnumKeyExW overwrites the length with that of the name found, so it must
                    // be set again for each index.
                    DWORD length = 512;
                    const LSTATUS status =
                        RegEnumKeyExW(uninstall.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
                    if (status == ERROR_NO_MORE_ITEMS) break;
                    if (status != ERROR_SUCCESS) continue;
                    const std::wstring entry(name, length);
                    HKEY sub = nullptr;
                    std::string displayName;
                    // An entry that cannot be opened keeps an empty display name and is then
                    // judged by its prefix alone.
                    if (RegOpenKeyExW(uninstall.get(), name, 0, KEY_READ | view, &sub) == ERROR_SUCCESS) {
                        const uniqueKey subkey(sub);
                        displayName = registryString(subkey.get(), L"DisplayName");
                    }
                    // The prefix catches entries from these tests, and the display name catches
                    // those that other tests registered. The name must match in full, ignoring
                    // case.
                    if (entry.starts_with(kTestPrefix) || equalFold(displayName, "Orvo Browser")) {
                        doomed.push_back(entry);
                    }
                }
                for (const std::wstring& entry : doomed) RegDeleteTreeW(uninstall.get(), entry.c_str());
            }
            // Reusing the variable is fine because the Uninstall handle belonged to the block
            // above and is already closed.
            if (RegOpenKeyExW(hive, L"Software\\Norvatek", 0, KEY_ALL_ACCESS | view, &opened) == ERROR_SUCCESS) {
                const uniqueKey norvatek(opened);
                RegDeleteTreeW(norvatek.get(), L"OrvoBrowser");
            }
        }
    }
    // Software under the current user is shared by both views, so one deletion outside the loops
    // is enough.
    RegDeleteTreeW(HKEY_CURRENT_USER, kScratchKeyPath);
}

// SetUp guards against what others left behind, and TearDown also runs after a failed ASSERT, so a
// test that stops early still cleans up.
class Discovery : public ::testing::Test {
protected:
    void SetUp() override { removeBrowserEntries(); }
    void TearDown() override { removeBrowserEntries(); }
};

// A folder with the given application files; an entry listed as a folder is created as one.
std::wstring makeInstallation(const temporaryFolder& root, const std::wstring& name, bool browser, bool uninstaller,
                              bool uninstallerIsFolder = false) {
    const std::wstring folder = root.join(name);
    CreateDirectoryW(folder.c_str(), nullptr);
    // Two bytes are enough of an application file here, since the tests expect such a folder to be
    // accepted.
    if (browser) test::writeFileBytes(folder + L"\\Orvo Browser.exe", "MZ");
    // The folder variant wins over the uninstaller flag, because both would need the same name.
    if (uninstallerIsFolder) CreateDirectoryW((folder + L"\\Uninstall Orvo Browser.exe").c_str(), nullptr);
    else if (uninstaller) test::writeFileBytes(folder + L"\\Uninstall Orvo Browser.exe", "MZ");
    return folder;
}

TEST_F(Discovery, RegistryStringReadsOnlyPlainStringsOfBoundedSize) {
    const uniqueKey scratch = createKey(HKEY_CURRENT_USER, 0, kScratchKeyPath);
    // With the NUL added below this makes 4096 units of two bytes, the largest stored size that
    // these cases expect to be read.
    std::u16string largest(4095, u'x');
    largest += u'\0';                                   // 8192 bytes
    // The registry reports an unterminated string with room for a NUL (Wine measured: 8190
    // stored bytes read as 8192), so this is the longest unterminated value that is read.
    const std::u16string unterminatedLargest(4095, u'y');
    // One unit more than the limit: 4097 units are 8194 bytes, and the expected result is empty,
    // not a shortened text.
    const std::u16string tooLarge(4097, u'z');          // 8194 bytes
    struct readCase {
        registryValue stored;
        std::string expected;
    };
    // The strings with explicit lengths keep NULs that a plain literal would lose, and reading is
    // expected to stop at the first one, so "ab\0cd" gives "ab". A lone surrogate becomes the
    // replacement character, three bytes in UTF-8. The literal is split after it so that the
    // following b is not taken as another hexadecimal digit. Types other than REG_SZ read as empty
    // even when they hold a good version text.
    const std::vector<readCase> cases = {
        {text(L"plain", u"Orvo Browser"), "Orvo Browser"},
        {text(L"accented", u"Grüße"), "Grüße"},
        {{L"unterminated", REG_SZ, u"10.9.0"}, "10.9.0"},
        {{L"embedded", REG_SZ, std::u16string(u"ab\0cd\0", 6)}, "ab"},
        {{L"surrogate", REG_SZ, std::u16string(u"a\xD800" u"b\0", 4)}, "a\xEF\xBF\xBD" "b"},
        {{L"largest", REG_SZ, largest}, std::string(4095, 'x')},
        {{L"unterminatedLargest", REG_SZ, unterminatedLargest}, std::string(4095, 'y')},
        {{L"tooLarge", REG_SZ, tooLarge}, ""},
        {{L"empty", REG_SZ, u""}, ""},
        {text(L"expandable", u"1.2.3", REG_EXPAND_SZ), ""},
        {{L"multi", REG_MULTI_SZ, std::u16string(u"1.2.3\0\0", 7)}, ""},
        {{L"binary", REG_BINARY, u"1.2.3"}, ""},
    };
    for (const readCase& c : cases) writeValues(scratch.get(), {c.stored});
    // An odd size cannot be written through a UTF-16 buffer of whole units.
    const BYTE odd[] = {'a', 0, 'b'};
    // Three bytes hold one whole unit and the low half of a second.
    ASSERT_EQ(RegSetValueExW(scratch.get(), L"odd", 0, REG_SZ, odd, sizeof(odd)), ERROR_SUCCESS);

    for (const readCase& c : cases) {
        const std::string read = registryString(scratch.get(), c.stored.name.c_str());
        // The comparison is wrapped in EXPECT_TRUE so that a failure prints at most 40 bytes and
        // not thousands of repeated letters.
        EXPECT_TRUE(read == c.expected) << narrow(c.stored.name) << ": read " << read.size() << " bytes, \""
                                        << read.substr(0, 40) << "\"";
    }
    // The missing high byte has to count as zero for the second letter to come out as b.
    EXPECT_EQ(registryString(scratch.get(), L"odd"), "ab");
    // A missing value and an unreadable one look the same to the caller.
    EXPECT_EQ(registryString(scratch.get(), L"missing"), "");
}

TEST_F(Discovery, InstalledVersionIsZeroWithoutAnEntry) {
    // The other product has a high version on purpose: if the name check were dropped, the result
    // would be 99.0.0.
    writeUninstallEntry(HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"Other",
                        {text(L"DisplayName", u"Another Browser"), text(L"DisplayVersion", u"99.0.0")});
    EXPECT_EQ(installedVersion(), "0.0.0");
}

TEST_F(Discovery, InstalledVersionIsTheNumericallyHighest) {
    // As text, "10.9.0" sorts after "10.10.0" because 9 is greater than 1. Only a comparison of
    // numbers picks the second.
    writeBrowserEntry(HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"A", u"10.9.0");
    writeBrowserEntry(HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"B", u"10.10.0");
    EXPECT_EQ(installedVersion(), "10.10.0");
}

TEST_F(Discovery, InstalledVersionCountsOnlyValidVersionsOfTheBrowser) {
    // The expected entry carries the lowest version of all, so accepting any of the others by
    // mistake would change the result.
    writeUninstallEntry(HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"Capitals",
                        {text(L"DisplayName", u"ORVO BROWSER"), text(L"DisplayVersion", u"3.0.0")});
    writeUninstallEntry(HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"Beta",
                        {text(L"DisplayName", u"Orvo Browser Beta"), text(L"DisplayVersion", u"9.0.0")});
    writeBrowserEntry(HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"LeadingZero", u"10.09.0");
    writeBrowserEntry(HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"Prefixed", u"v10.9.0");
    writeUninstallEntry(HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"Expandable",
                        {text(L"DisplayName", u"Orvo Browser"), text(L"DisplayVersion", u"20.0.0", REG_EXPAND_SZ)});
    // The text itself is short, but 6 units plus 4092 NULs make 4098 units, which is above the
    // 8192-byte limit.
    writeUninstallEntry(HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"TooLarge",
                        {text(L"DisplayName", u"Orvo Browser"),
                         {L"DisplayVersion", REG_SZ, u"30.0.0" + std::u16string(4092, u'\0')}});  // 8196 bytes
    EXPECT_EQ(installedVersion(), "3.0.0");
}

// The machine-wide Uninstall key is kept apart per view (Wine does so too), so an entry that a
// 32-bit installer wrote is seen only in the second pass.
TEST_F(Discovery, InstalledVersionReadsBothHivesAndBothViews) {
    // The machine entry is the higher one, so missing the 32-bit view would give 11.0.0.
    writeBrowserEntry(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"Machine32", u"12.0.0");
    writeBrowserEntry(HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"User", u"11.0.0");
    const std::wstring machine32 = std::wstring(kUninstallKeyPath) + L"\\" + kTestPrefix + L"Machine32";
    HKEY opened = nullptr;
    const LSTATUS inOtherView =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, machine32.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &opened);
    // Takes ownership only of a handle that was really opened, so it is closed even when the
    // assertion below ends the test.
    const uniqueKey seen(inOtherView == ERROR_SUCCESS ? opened : nullptr);
    ASSERT_NE(inOtherView, ERROR_SUCCESS)
        << "the two views are not separate here, so this test proves less than it says";
    EXPECT_EQ(installedVersion(), "12.0.0");
    // Now the highest version sits in the other view, so the result must be the maximum over all
    // passes and not the last one found.
    writeBrowserEntry(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, L"Machine64", u"12.0.1");
    EXPECT_EQ(installedVersion(), "12.0.1");
}

TEST_F(Discovery, UsableFolderHoldsBothApplicationFiles) {
    const temporaryFolder root;
    const std::string complete = narrow(makeInstallation(root, L"complete", true, true));
    struct folderCase {
        std::string folder;
        std::string expected;
    };
    // A path such as C:\T\complete becomes "  c:/T/complete//  " in the second case and has to
    // come back in its original form.
    std::string typed = complete;  // lower-case drive, forward slashes, trailing separators, blanks
    // The cast matters because std::tolower is undefined for negative char values.
    typed[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(typed[0])));
    for (char& c : typed) c = c == '\\' ? '/' : c;
    // Every refusal gives an empty string. The plain "complete" is refused because it is a
    // relative path, although a folder of that name exists under the root.
    const std::vector<folderCase> cases = {
        {complete, complete},
        {"  " + typed + "//  ", complete},
        {narrow(makeInstallation(root, L"browser only", true, false)), ""},
        {narrow(makeInstallation(root, L"uninstaller only", false, true)), ""},
        {narrow(makeInstallation(root, L"uninstaller folder", true, false, true)), ""},
        {narrow(root.join(L"missing")), ""},
        {"complete", ""},
        {complete + "\\..", ""},  // would name an existing folder, but is not a valid folder text
        {"", ""},
    };
    for (const folderCase& c : cases) EXPECT_EQ(usableSetupDirectory(c.folder), c.expected) << c.folder;
}

TEST_F(Discovery, UsableFolderRefusesAFolderNamedLikeTheBrowser) {
    const temporaryFolder root;
    // The browser file is left out so that its name is free for the folder made next. A check for
    // mere existence would accept the result.
    const std::wstring folder = makeInstallation(root, L"browser folder", false, true);
    CreateDirectoryW((folder + L"\\Orvo Browser.exe").c_str(), nullptr);
    EXPECT_EQ(usableSetupDirectory(narrow(folder)), "");
}

TEST_F(Discovery, ExistingFolderIsEmptyWithoutAUsableEntry) {
    const temporaryFolder root;
    // This folder is never created, so the browser's own key points nowhere.
    writeInstallPath(HKEY_CURRENT_USER, KEY_WOW64_64KEY, root.join(L"missing"));
    // The beta folder is complete, so only its display name can rule it out.
    writeInstallLocation(HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"Beta", u"Orvo Browser Beta",
                         makeInstallation(root, L"beta", true, true));
    EXPECT_EQ(existingSetupDirectory(), "");
}

TEST_F(Discovery, ExistingFolderSkipsAnIncompleteInstallPathForTheUninstallEntry) {
    const temporaryFolder root;
    // The folder exists but lacks the uninstaller, so the search must go on to the Uninstall
    // entries instead of stopping here.
    writeInstallPath(HKEY_CURRENT_USER, KEY_WOW64_64KEY, makeInstallation(root, L"browser only", true, false));
    writeInstallLocation(HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"Beta", u"Orvo Browser Beta",
                         makeInstallation(root, L"beta", true, true));
    const std::wstring registered = makeInstallation(root, L"registered", true, true);
    // The lower-case name shows that this lookup ignores case as well.
    writeInstallLocation(HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"Stable", u"orvo browser", registered);
    EXPECT_EQ(existingSetupDirectory(), narrow(registered));
}

TEST_F(Discovery, ExistingFolderPrefersTheUserAndTheBrowsersOwnKey) {
    const temporaryFolder root;
    // Each step adds a source that should win while the weaker ones stay registered, so every
    // result shows precedence and not just the only candidate.
    const std::wstring machine = makeInstallation(root, L"machine", true, true);
    writeInstallLocation(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"Machine", u"Orvo Browser", machine);
    EXPECT_EQ(existingSetupDirectory(), narrow(machine));  // found in the last pass of all

    const std::wstring user = makeInstallation(root, L"user", true, true);
    writeInstallLocation(HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"User", u"Orvo Browser", user);
    EXPECT_EQ(existingSetupDirectory(), narrow(user));

    const std::wstring own = makeInstallation(root, L"own key", true, true);
    // The user's Uninstall entry is still valid at this point, so this folder can win only because
    // the browser's own key is consulted first.
    writeInstallPath(HKEY_CURRENT_USER, KEY_WOW64_64KEY, own);
    EXPECT_EQ(existingSetupDirectory(), narrow(own));
}

}  // namespace
}  // namespace orvo::win
