// Both built executables carry the icon group the window loads, the application manifest, a
// version resource that Windows itself can read, and the build information block.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "binding.h"
#include "build_info.h"
#include "owned.h"
#include "role.h"
#include "utf.h"

namespace orvo::win {
namespace {

struct moduleTraits {
    using type = HMODULE;
    // LoadLibraryExW reports failure with null, not INVALID_HANDLE_VALUE, so null is the value
    // that means no module here.
    static HMODULE invalid() { return nullptr; }
    static void close(HMODULE m) { FreeLibrary(m); }
};
using uniqueModule = owned<moduleTraits>;

// What one executable is expected to carry. The tests loop over kExecutables, so a further
// executable needs only a row there: description and originalFilename are compared with its
// version resource, role with its build information block.
struct builtExecutable {
    std::string path;  // the build machine's path, reached through Wine's Z: drive
    std::wstring description;
    std::wstring originalFilename;
    std::string role;
};

// Turns "/build/orvo-setup.exe" into "Z:\build\orvo-setup.exe". The host path must be absolute:
// without its leading slash the result would be relative to the current folder of drive Z:.
std::wstring windowsPath(std::string_view hostPath) {
    std::wstring path = L"Z:" + wide(hostPath);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

const builtExecutable kExecutables[] = {
    {ORVO_SETUP_EXECUTABLE, L"Orvo Browser Setup", L"orvo-setup.exe", "setup"},
    {ORVO_UPDATER_EXECUTABLE, L"Orvo Browser Updater", L"orvo-updater.exe", "updater"},
};

// The executable mapped for its resources alone: none of its code runs.
uniqueModule resourcesOf(const builtExecutable& exe) {
    // Mapping as an image resource keeps the layout of a loaded image, while imports stay
    // unresolved and no entry point is called. A failed load yields an invalid module, which each
    // caller checks before it looks for resources.
    return uniqueModule(LoadLibraryExW(windowsPath(exe.path).c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
}

// The view points into the mapped module and owns nothing, so it must not outlive the uniqueModule
// it was read from. A resource that is not there gives an empty view, which the size and content
// checks of the callers then reject.
std::string_view resourceBytes(HMODULE module, LPCWSTR name, LPCWSTR type) {
    HRSRC found = FindResourceW(module, name, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return {};
    // The size belongs to the handle from FindResourceW, not to the one from LoadResource.
    return {static_cast<const char*>(data), SizeofResource(module, found)};
}

#pragma pack(push, 2)
// One record of the icon group, read straight from the resource bytes. The packing to 2 makes it
// 14 bytes; with default alignment it would be padded to 16, and a group of seven images would be
// expected to take 118 bytes instead of 6 + 7 * 14 = 104.
struct groupIconEntry {
    BYTE width;  // 0 stands for 256
    BYTE height;
    BYTE colorCount;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytesInRes;
    // The number of the RT_ICON resource that holds this image's bytes.
    WORD id;
};
#pragma pack(pop)

TEST(ExecutableResources, IconGroupHoldsEverySizeUpTo256) {
    for (const builtExecutable& exe : kExecutables) {
        SCOPED_TRACE(exe.path);
        const uniqueModule module = resourcesOf(exe);
        ASSERT_TRUE(module.valid()) << GetLastError();

        const std::string_view group = resourceBytes(module.get(), MAKEINTRESOURCEW(101), RT_GROUP_ICON);
        // The header is three WORDs (reserved, type, count), so six bytes must be there before any
        // of them is read.
        ASSERT_GE(group.size(), 6u);
        const auto* header = reinterpret_cast<const WORD*>(group.data());
        ASSERT_EQ(header[1], 1) << "not an icon group";
        const WORD count = header[2];
        // An exact match here also bounds the loop below: with the count confirmed by the size, no
        // entry is read past the end of the group.
        ASSERT_EQ(group.size(), 6u + count * sizeof(groupIconEntry));
        const auto* entries = reinterpret_cast<const groupIconEntry*>(group.data() + 6);
        std::set<int> sizes;
        for (WORD i = 0; i < count; ++i) {
            const groupIconEntry& entry = entries[i];
            const int side = entry.width == 0 ? 256 : entry.width;
            sizes.insert(side);
            EXPECT_EQ(entry.bitCount, 32) << side;
            const std::string_view image = resourceBytes(module.get(), MAKEINTRESOURCEW(entry.id), RT_ICON);
            // The size is recorded twice, in the group entry and in the resource directory, and
            // the two must agree. A missing image has size 0 and fails here.
            EXPECT_EQ(image.size(), entry.bytesInRes) << side;
            // The large images are stored compressed; the small ones as bitmaps.
            EXPECT_EQ(image.substr(0, 4) == "\x89PNG", side >= 48) << side;
        }
        // The whole set is compared, so an extra size fails as well as a missing one.
        EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 128, 256}));

        // The window asks Windows for the icon by this number; Windows must be able to build it
        // at every size, from a bitmap and from a compressed image alike.
        for (const int side : sizes) {
            // Loaded without LR_SHARED, so each icon belongs to the test and is destroyed at the
            // end of the pass.
            HANDLE icon = LoadImageW(module.get(), MAKEINTRESOURCEW(101), IMAGE_ICON, side, side, 0);
            ASSERT_NE(icon, nullptr) << side << ": " << GetLastError();
            ICONINFO info{};
            ASSERT_TRUE(GetIconInfo(static_cast<HICON>(icon), &info)) << side;
            BITMAP bitmap{};
            GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
            EXPECT_EQ(bitmap.bmWidth, side);
            // GetIconInfo hands out new copies of both bitmaps; destroying the icon does not free
            // them.
            DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);
            DestroyIcon(static_cast<HICON>(icon));
        }
    }
}

// The manifest is searched as plain text, so attribute order and spacing count as well as the
// values. Both executables must carry the same assembly identity.
TEST(ExecutableResources, ManifestRunsAsInvokerWithCommonControls6AndDpiAwareness) {
    for (const builtExecutable& exe : kExecutables) {
        SCOPED_TRACE(exe.path);
        const uniqueModule module = resourcesOf(exe);
        ASSERT_TRUE(module.valid()) << GetLastError();
        const std::string manifest(
            resourceBytes(module.get(), CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST));
        // The first two literals have no comma between them and join into one string. The last two
        // are separate entries, each looked for on its own.
        for (const char* expected : {
                 R"(<assemblyIdentity type="win32" name="Norvatek.Orvo.Setup" version="1.0.0.0" )"
                 R"(processorArchitecture="amd64"/>)",
                 R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
                 R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true</dpiAware>)",
                 R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
                 R"(processorArchitecture="amd64" publicKeyToken="6595b64144ccf1df" language="*"/>)",
             }) {
            EXPECT_NE(manifest.find(expected), std::string::npos) << expected;
        }
    }
}

// Windows finds the block where the publisher's tool reads it, holding the settings of this build.
TEST(ExecutableResources, BuildInformationNamesRoleOriginAndPinnedKey) {
    for (const builtExecutable& exe : kExecutables) {
        SCOPED_TRACE(exe.path);
        const uniqueModule module = resourcesOf(exe);
        ASSERT_TRUE(module.valid()) << GetLastError();
        const std::string_view block =
            resourceBytes(module.get(), MAKEINTRESOURCEW(kBuildInfoResourceId), MAKEINTRESOURCEW(kBuildInfoResourceType));
        // The expected text comes from the function and constants in the shared headers, and the
        // whole block is compared: even one trailing zero byte in the resource would fail.
        EXPECT_EQ(block, buildInfoText({exe.role, std::string(releaseOrigin), std::string(pinnedKeyConstant)}));
    }
}

// Read through version.dll, as Explorer's file properties do. It is bound from System32 here
// too, so no test program imports it either.
TEST(ExecutableResources, VersionInformationNamesTheProductAndTheRole) {
    using sizeFunction = decltype(::GetFileVersionInfoSizeW);
    using readFunction = decltype(::GetFileVersionInfoW);
    using queryFunction = decltype(::VerQueryValueW);
    HMODULE version = systemLibrary(L"version.dll");
    ASSERT_NE(version, nullptr);
    // The cast goes by way of void* because a direct one between unrelated function pointer types
    // draws a warning from some compilers.
    const auto infoSize = reinterpret_cast<sizeFunction*>(
        reinterpret_cast<void*>(GetProcAddress(version, "GetFileVersionInfoSizeW")));
    const auto readInfo =
        reinterpret_cast<readFunction*>(reinterpret_cast<void*>(GetProcAddress(version, "GetFileVersionInfoW")));
    const auto query =
        reinterpret_cast<queryFunction*>(reinterpret_cast<void*>(GetProcAddress(version, "VerQueryValueW")));
    ASSERT_TRUE(infoSize && readInfo && query);

    for (const builtExecutable& exe : kExecutables) {
        SCOPED_TRACE(exe.path);
        const std::wstring path = windowsPath(exe.path);
        const DWORD size = infoSize(path.c_str(), nullptr);
        ASSERT_GT(size, 0u);
        // VerQueryValueW returns pointers into this buffer, so it has to stay alive and unchanged
        // while fixed and the strings are read.
        std::string block(size, '\0');
        ASSERT_TRUE(readInfo(path.c_str(), 0, size, block.data()));

        void* value = nullptr;
        UINT length = 0;
        // The root path "\" selects the fixed part of the resource, the numbers that do not depend
        // on a language.
        ASSERT_TRUE(query(block.data(), L"\\", &value, &length));
        ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
        EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

        // Looks up one string under language 0409 (US English) and code page 04B0 (Unicode). It
        // reuses value and length, which is harmless to fixed, a pointer of its own. Absent and
        // empty strings both come back as "(missing)", so a failed comparison shows the reason.
        const auto text = [&](const wchar_t* name) -> std::wstring {
            const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
            if (!query(block.data(), key.c_str(), &value, &length) || length == 0) return L"(missing)";
            return std::wstring(static_cast<const wchar_t*>(value));
        };
        EXPECT_EQ(text(L"CompanyName"), L"Norvatek");
        EXPECT_EQ(text(L"ProductName"), L"Orvo Browser");
        EXPECT_EQ(text(L"FileDescription"), exe.description);
        EXPECT_EQ(text(L"OriginalFilename"), exe.originalFilename);
        const std::wstring expectedVersion = wide(ORVO_EXECUTABLE_VERSION);
        const std::wstring fixedVersion = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                                          std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                                          std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
                                          std::to_wstring(LOWORD(fixed->dwFileVersionLS));
        EXPECT_EQ(fixedVersion, expectedVersion);
        EXPECT_EQ(text(L"FileVersion"), expectedVersion);
        EXPECT_EQ(text(L"ProductVersion"), expectedVersion);
        EXPECT_NE(text(L"LegalCopyright").find(L"Norvatek"), std::wstring::npos);
    }
}

}  // namespace
}  // namespace orvo::win
