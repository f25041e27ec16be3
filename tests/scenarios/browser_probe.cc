// The installed browser's side of reaching the updater the current manifest pins, as a browser
// built with this tree's pinned key would do it: every decision is the core's (pinned_updater.h);
// what is left here is the part only the browser can do on Windows, on handles. The driver
// (updater_over_releases.py) fetches over HTTPS what this program says to fetch.
//
//   orvo_browser_probe choose MANIFEST UPDATER
//       prints "run-installed" when UPDATER is the updater MANIFEST pins, else "fetch PATH" with
//       the origin path of the pinned one
//   orvo_browser_probe install MANIFEST UPDATER DOWNLOADED
//       proves DOWNLOADED against the pinned digest and only then moves it over UPDATER; a
//       download that fails the proof is removed and UPDATER stays as it was
//
// Errors go to standard error, one line, with exit code 1; usage errors exit with 2.
#include <windows.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "crypto.h"
#include "payload.h"
#include "pinned_updater.h"

namespace {

struct ownedHandle {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit ownedHandle(HANDLE value) : h(value) {}
    ownedHandle(const ownedHandle&) = delete;
    ownedHandle& operator=(const ownedHandle&) = delete;
    ~ownedHandle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

std::string systemError(const char* what) {
    return std::string(what) + " failed with Windows error " + std::to_string(GetLastError());
}

orvo::byteReader readerOf(HANDLE file) {
    return [file](std::span<std::uint8_t> out) -> orvo::Result<std::size_t> {
        DWORD got = 0;
        const DWORD most = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1 << 20));
        if (!ReadFile(file, out.data(), most, &got, nullptr)) return orvo::fail(systemError("ReadFile"));
        return static_cast<std::size_t>(got);
    };
}

orvo::Result<std::string> readAll(const wchar_t* path) {
    ownedHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (file.h == INVALID_HANDLE_VALUE) return orvo::fail(systemError("CreateFileW"));
    std::string bytes;
    std::vector<std::uint8_t> buffer(1 << 16);
    for (const orvo::byteReader read = readerOf(file.h);;) {
        auto got = read(buffer);
        if (!got.ok()) return got.error();
        if (*got == 0) return bytes;
        bytes.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
}

// The installation's updater copy is hashed as the updater's own self check will hash it.
orvo::Result<orvo::pinnedUpdater> choose(const wchar_t* manifestPath, const wchar_t* updaterPath) {
    auto manifest = readAll(manifestPath);
    if (!manifest.ok()) return manifest.error();
    ownedHandle updater(CreateFileW(updaterPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (updater.h == INVALID_HANDLE_VALUE) return orvo::fail(systemError("CreateFileW"));
    auto installed = orvo::sha256Hex(readerOf(updater.h));
    if (!installed.ok()) return installed.error();
    return orvo::choosePinnedUpdater(orvo::crypto::bytesOf(*manifest), ORVO_PINNED_KEY,
                                     static_cast<std::int64_t>(std::time(nullptr)), *installed);
}

// Proves the download through the handle that then renames it, with writers and deleters shut
// out in between: what was proved is what lands in place of the updater.
orvo::Status install(const orvo::pinnedUpdater& pinned, const std::wstring& updaterPath, const wchar_t* downloaded) {
    ownedHandle file(CreateFileW(downloaded, GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (file.h == INVALID_HANDLE_VALUE) return orvo::fail(systemError("CreateFileW"));
    if (orvo::Status proved = orvo::provePinnedUpdater(readerOf(file.h), pinned); !proved.ok()) {
        FILE_DISPOSITION_INFO gone{TRUE};
        SetFileInformationByHandle(file.h, FileDispositionInfo, &gone, sizeof(gone));
        return proved;
    }
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + updaterPath.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(updaterPath.size() * sizeof(wchar_t));
    std::copy(updaterPath.begin(), updaterPath.end(), rename->FileName);
    if (!SetFileInformationByHandle(file.h, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())))
        return orvo::fail(systemError("SetFileInformationByHandle"));
    return orvo::Status::success();
}

int failed(const orvo::Error& error) {
    std::fprintf(stderr, "%s\n", error.message.c_str());
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (!((command == L"choose" && argc == 4) || (command == L"install" && argc == 5))) {
        std::fprintf(stderr, "usage: see the comment at the top of browser_probe.cc\n");
        return 2;
    }
    const std::wstring manifest = argv[2], updater = argv[3];
    auto pinned = choose(manifest.c_str(), updater.c_str());
    if (!pinned.ok()) return failed(pinned.error());
    if (pinned->choice == orvo::updaterChoice::runInstalled) {
        std::printf("run-installed\n");
        return 0;
    }
    if (command == L"choose") {
        std::printf("fetch %s\n", pinned->path.c_str());
        return 0;
    }
    // A full path: a rename by handle takes the target as given, not against the current folder.
    wchar_t full[MAX_PATH];
    const DWORD n = GetFullPathNameW(updater.c_str(), MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH) return failed(orvo::fail(systemError("GetFullPathNameW")));
    if (orvo::Status s = install(*pinned, std::wstring(full, n), argv[4]); !s.ok()) return failed(s.error());
    std::printf("installed %s\n", pinned->sha256.c_str());
    return 0;
}
