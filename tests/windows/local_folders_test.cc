// The staging root's run folders: each run holds its own, removes it at its end with brief
// patience for what is still in use, and sweeps what earlier runs left.
#include "local_folders.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "staging_rules.h"

#include "test_support.h"
#include "utf.h"

namespace orvo::win {
namespace {

using test::fileExists;
using test::writeFileBytes;

bool folderExists(const std::wstring& path) {
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so without the first
    // comparison a missing path would count as a folder.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// An earlier run's folder with a partial installer in a nested layout.
void leaveRunFolder(const std::wstring& folder) {
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\inner").c_str(), nullptr));
    writeFileBytes(folder + L"\\Orvo-Browser-10.9.0-Setup.exe", std::string(4096, 'x'));
    writeFileBytes(folder + L"\\inner\\note.txt", "left");
    // DeleteFileW refuses a read-only file, so this folder goes only if the removal copes with the
    // attribute as well as with the nesting.
    SetFileAttributesW((folder + L"\\inner\\note.txt").c_str(), FILE_ATTRIBUTE_READONLY);
}

TEST(StagingRoot, SweepRemovesWhatEarlierRunsLeftButNoLiveRunFolder) {
    const test::temporaryFolder root;
    leaveRunFolder(root.join(L"release-1"));
    ASSERT_TRUE(CreateDirectoryW(root.join(L"release-2").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(root.join(L"other").c_str(), nullptr));
    // Shares the prefix of the run folders but is a file, so a match on the name alone must not be
    // enough to remove it.
    writeFileBytes(root.join(L"release-file"), "not a folder");

    auto live = createRunStagingFolder(root.path());
    ASSERT_TRUE(live.ok()) << live.error().message;
    ASSERT_TRUE(live->path.starts_with(root.join(L"release-"))) << narrow(live->path);
    writeFileBytes(live->path + L"\\Orvo-Browser-10.9.0-Setup.exe", "staged");
    // Another session's run cannot take the live folder away either.
    EXPECT_FALSE(RemoveDirectoryW(live->path.c_str()));

    sweepStagingRoot(root.path());
    EXPECT_FALSE(folderExists(root.join(L"release-1")));
    EXPECT_FALSE(folderExists(root.join(L"release-2")));
    EXPECT_TRUE(folderExists(root.join(L"other")));
    EXPECT_TRUE(fileExists(root.join(L"release-file")));
    EXPECT_TRUE(fileExists(live->path + L"\\Orvo-Browser-10.9.0-Setup.exe"));

    removeRunStagingFolder(*live);
    EXPECT_FALSE(folderExists(live->path));
    // A missing root is nothing to sweep.
    sweepStagingRoot(root.join(L"missing"));
}

// Wine makes no links of its own, but runs host programs: the host's tools make Unix symbolic
// links, which Wine shows as reparse points, and names that Windows paths cannot spell.
struct host {
    // The host's path of a Windows path (whose last name is taken as it is); empty off Wine.
    static std::string path(const std::wstring& folder, const std::string& name = {}) {
        using converter = char*(CDECL*)(LPCWSTR);
        // Only Wine's kernel32 exports this function. On Windows the lookup gives null, path()
        // returns an empty string and available() is false.
        const auto convert = reinterpret_cast<converter>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
        if (!convert) return {};
        char* converted = convert(folder.c_str());
        if (!converted) return {};
        std::string result = converted;
        // Wine allocates the returned string on the process heap and leaves it to the caller to
        // free, so it goes only after the copy into `result`.
        HeapFree(GetProcessHeap(), 0, converted);
        // The name is added after the conversion because Windows path rules would drop a trailing
        // dot: "release-9." must reach the host with its dot.
        return name.empty() ? result : result + "/" + name;
    }
    // Tests ask this before they build a hostileRoot, whose destructor already needs a host
    // script.
    static bool available() { return !path(L"C:\\").empty(); }
    // Runs `script` in the host's shell with the arguments as $1...; the host's processes give
    // Wine nothing to wait on, so the script leaves a mark when it is done.
    static void run(const std::string& script, const std::vector<std::string>& arguments) {
        wchar_t temporary[MAX_PATH];
        ASSERT_NE(GetTempPathW(MAX_PATH, temporary), 0u);
        static int runs = 0;
        // The process ID and the counter keep marks apart, so a call never takes an earlier
        // script's mark for its own: the second call in process 1234 waits for host-done-1234-2.
        const std::wstring mark =
            std::wstring(temporary) + L"host-done-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++runs);
        // Wine maps Z: to the host's root by default, so this starts /bin/sh. After -c and the
        // script, the shell takes the next word as $0, here the mark, and the arguments follow
        // from $1. The semicolon makes the mark appear even when the script fails, so the mark
        // says that it ended, not that it worked.
        std::wstring line = L"Z:\\bin\\sh -c \"" + wide(script) + L"; touch $0\" \"" + wide(path(mark)) + L"\"";
        for (const std::string& argument : arguments) line += L" \"" + wide(argument) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        // CreateProcessW may write to its command line, so it gets the string's own buffer and not
        // a constant one.
        ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
            << narrow(line);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        // Looks for the mark every 10 ms and fails the test after 30 seconds, so a script that
        // hangs cannot hang the test program.
        const auto giveUp = test::nowMilliseconds() + 30000;
        while (!fileExists(mark)) {
            ASSERT_LT(test::nowMilliseconds(), giveUp) << narrow(line);
            Sleep(10);
        }
        DeleteFileW(mark.c_str());
    }
};

// A staging root beside a folder outside it that nothing may touch, all removed by the host
// (whose tools do not follow links) before the temporary folder goes.
struct hostileRoot {
    // Must stay the first member: `root` and `outside` are initialised from it. Members are
    // destroyed after the destructor's body, so the host's removal is done by the time this folder
    // cleans up.
    test::temporaryFolder base;
    std::wstring root = base.join(L"root");
    std::wstring outside = base.join(L"outside");
    hostileRoot() {
        CreateDirectoryW(root.c_str(), nullptr);
        CreateDirectoryW(outside.c_str(), nullptr);
        CreateDirectoryW((outside + L"\\target").c_str(), nullptr);
        writeFileBytes(outside + L"\\target\\keep.txt", "outside");
        writeFileBytes(outside + L"\\keep.txt", "outside");
    }
    ~hostileRoot() { host::run("rm -rf $1", {host::path(base.path())}); }
    void link(const std::wstring& target, const std::wstring& folder, const std::string& name) const {
        host::run("ln -s $1 $2", {host::path(target), host::path(folder, name)});
    }
    // CreateDirectoryW would turn "release-9." into "release-9", so only the host can make such a
    // folder.
    void folder(const std::wstring& parent, const std::string& name) const {
        host::run("mkdir $1", {host::path(parent, name)});
    }
    // Compares the contents, so a file that was emptied or rewritten through a link shows up as
    // well as a deleted one.
    void expectOutsideIntact() const {
        EXPECT_EQ(test::readFileBytes(outside + L"\\target\\keep.txt"), "outside");
        EXPECT_EQ(test::readFileBytes(outside + L"\\keep.txt"), "outside");
    }
};

TEST(StagingRoot, SweepNeverLeavesTheRoot) {
    if (!host::available()) GTEST_SKIP() << "links are made by the host's tools under Wine";
    const struct {
        const char* layout;
        std::function<void(const hostileRoot&)> plant;
        // Called before the sweep opens each left-over folder.
        std::function<void(const hostileRoot&, const std::wstring&)> duringSweep;
        std::vector<std::wstring> kept;  // below the temporary folder
    } cases[] = {
        {"a trailing-dot alias beside a link out of the root",
         [](const hostileRoot& h) {
             // The listing shows "release-9.", but a plain Windows path of that name resolves to
             // "release-9", the link. Deleting by that path would empty outside\target.
             h.folder(h.root, "release-9.");
             h.link(h.outside + L"\\target", h.root, "release-9");
         },
         nullptr,
         {}},
        {"a trailing-dot alias of a folder in another letter case",
         [](const hostileRoot& h) {
             // Without its dot the name matches "Release-7", as Windows ignores letter case.
             // Removing the alias by path would take that folder's file instead.
             h.folder(h.root, "release-7.");
             CreateDirectoryW((h.root + L"\\Release-7").c_str(), nullptr);
             writeFileBytes(h.root + L"\\Release-7\\keep.txt", "not ours");
         },
         nullptr,
         {L"root\\Release-7\\keep.txt"}},
        {"a left-over folder swapped for a link during the sweep",
         [](const hostileRoot& h) {
             CreateDirectoryW((h.root + L"\\release-5").c_str(), nullptr);
             writeFileBytes(h.root + L"\\release-5\\partial.exe", "left");
         },
         [](const hostileRoot& h, const std::wstring& name) {
             // The hook also runs for release-1, so other names are passed over. The swap falls
             // between the listing and the opening: a name that was listed as a real folder is a
             // link by the time it is opened.
             if (name != L"release-5") return;
             ASSERT_TRUE(MoveFileW((h.root + L"\\release-5").c_str(), h.base.join(L"parked").c_str()));
             h.link(h.outside + L"\\target", h.root, "release-5");
         },
         {L"parked\\partial.exe"}},
        {"links inside a left-over folder",
         [](const hostileRoot& h) {
             CreateDirectoryW((h.root + L"\\release-3").c_str(), nullptr);
             writeFileBytes(h.root + L"\\release-3\\plain.txt", "left");
             // One link leads to a folder and one to a file, since the two are removed in
             // different ways. The links may go, but not what they point to.
             h.link(h.outside + L"\\target", h.root + L"\\release-3", "inner");
             h.link(h.outside + L"\\keep.txt", h.root + L"\\release-3", "Orvo-Browser-10.9.0-Setup.exe");
         },
         nullptr,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        const hostileRoot h;
        // An ordinary left-over in each layout: its removal shows that the sweep did its work and
        // did not just stop at the odd entry.
        leaveRunFolder(h.root + L"\\release-1");
        c.plant(h);
        sweepStagingRoot(h.root, [&](const std::wstring& name) {
            if (c.duringSweep) c.duringSweep(h, name);
        });
        h.expectOutsideIntact();
        for (const std::wstring& kept : c.kept) EXPECT_TRUE(fileExists(h.base.join(kept))) << narrow(kept);
        // What is plainly ours still goes.
        EXPECT_FALSE(folderExists(h.root + L"\\release-1"));
    }
}

TEST(StagingRoot, RunFolderRemovalNeverFollowsLinks) {
    if (!host::available()) GTEST_SKIP() << "links are made by the host's tools under Wine";
    const hostileRoot h;
    auto run = createRunStagingFolder(h.root);
    ASSERT_TRUE(run.ok()) << run.error().message;
    // A plain file beside the links: it must be gone afterwards, so a removal that gives up at the
    // sight of a link fails the test.
    writeFileBytes(run->path + L"\\plain.txt", "staged");
    h.link(h.outside + L"\\target", run->path, "inner");
    h.link(h.outside + L"\\keep.txt", run->path, "Orvo-Browser-10.9.0-Setup.exe");

    removeRunStagingFolder(*run);
    h.expectOutsideIntact();
    EXPECT_FALSE(fileExists(run->path + L"\\plain.txt"));
}

TEST(StagingRoot, SweepStopsAtItsBudgetAndTheNextOneGoesOn) {
    if (!host::available()) GTEST_SKIP() << "the files are made by the host's tools under Wine";
    const test::temporaryFolder root;
    const std::wstring crowded = root.join(L"release-4");
    ASSERT_TRUE(CreateDirectoryW(crowded.c_str(), nullptr));
    // One fifth more than a single sweep may remove. With a budget of 1000 this makes 1200 files:
    // the first sweep must leave at least 200, and the second has room for the rest.
    const std::size_t files = kSweepEntryBudget + kSweepEntryBudget / 5;
    host::run("cd $1 && seq " + std::to_string(files) + " | xargs touch", {host::path(crowded)});
    const auto count = [&crowded] {
        std::size_t n = 0;
        WIN32_FIND_DATAW entry{};
        const uniqueFind search(FindFirstFileW((crowded + L"\\*").c_str(), &entry));
        if (search) {
            // FindFirstFileW has already filled the first entry, so it is counted before the next
            // one is fetched.
            do ++n;
            while (FindNextFileW(search.get(), &entry));
        }
        // The search also returns "." and "..", which are taken off. When the folder is gone n is
        // 0, and the comparison keeps the unsigned subtraction from wrapping round.
        return n > 2 ? n - 2 : 0;
    };
    ASSERT_EQ(count(), files);

    sweepStagingRoot(root.path());
    const std::size_t left = count();
    EXPECT_GT(left, 0u);
    EXPECT_GE(left, files - kSweepEntryBudget);

    // The budget has to start afresh with each call, or this sweep could not finish the folder.
    sweepStagingRoot(root.path());
    EXPECT_FALSE(folderExists(crowded));
}

TEST(StagingRoot, SweepLeavesWhatIsInUseWithoutWaiting) {
    const test::temporaryFolder root;
    const std::wstring left = root.join(L"release-7");
    leaveRunFolder(left);
    const std::wstring installer = left + L"\\Orvo-Browser-10.9.0-Setup.exe";
    // The file is held for 2500 ms and the sweep must return within 1000 ms, so a sweep that waits
    // for the holder fails.
    const test::childProcess holder = test::holdForWriting(installer, 2500);
    ASSERT_TRUE(holder.process.valid());

    const auto started = test::nowMilliseconds();
    sweepStagingRoot(root.path());
    EXPECT_LT(test::nowMilliseconds() - started, 1000u);
    EXPECT_TRUE(fileExists(installer));
    // One file in use must not keep the sweep from removing the others in the same folder.
    EXPECT_FALSE(fileExists(left + L"\\inner\\note.txt"));
    test::waitExit(holder);
    sweepStagingRoot(root.path());
    EXPECT_FALSE(folderExists(left));
}

TEST(StagingRoot, RunFolderRemovalWaitsBrieflyForWhatIsInUse) {
    const struct {
        DWORD heldMs;
        // A hold of 600 ms ends within the removal's patience, so the folder goes. One of 5000 ms
        // outlasts it, so the folder stays.
        bool removed;
    } cases[] = {{600, true}, {5000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heldMs);
        const test::temporaryFolder root;
        auto run = createRunStagingFolder(root.path());
        ASSERT_TRUE(run.ok()) << run.error().message;
        const std::wstring installer = run->path + L"\\Orvo-Browser-10.9.0-Setup.exe";
        writeFileBytes(installer, "staged");
        const test::childProcess holder = test::holdForWriting(installer, c.heldMs);
        ASSERT_TRUE(holder.process.valid());

        const auto started = test::nowMilliseconds();
        removeRunStagingFolder(*run);
        const auto took = test::nowMilliseconds() - started;
        EXPECT_EQ(!folderExists(run->path), c.removed);
        // Bounded either way: about two seconds of patience, not the holder's five.
        EXPECT_LT(took, 4000u);
        if (!c.removed) {
            // The lower bound shows that the removal kept trying for nearly its whole two seconds
            // and did not give up at the first refusal.
            EXPECT_GE(took, 1900u);
        }
        // The holder must have let go before `root` leaves scope, as the temporary folder cannot
        // be cleared while the installer is held.
        test::waitExit(holder);
    }
}

TEST(StagingRoot, RunFolderRemovalWaitsForAFileStillBeingDeleted) {
    const test::temporaryFolder root;
    auto run = createRunStagingFolder(root.path());
    ASSERT_TRUE(run.ok()) << run.error().message;
    const std::wstring installer = run->path + L"\\Orvo-Browser-10.9.0-Setup.exe";
    writeFileBytes(installer, "staged");
    // A scanner that deletes the file itself and holds it a moment longer: until it lets go, the
    // file is neither openable nor gone.
    uniqueFile scanner(CreateFileW(installer.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(scanner.valid());
    FILE_DISPOSITION_INFO pending{TRUE};
    // Marks the file for deletion, but its name stays in the folder until the last handle closes.
    // Until then new opens are refused and the folder does not count as empty, although the
    // scanner shares every kind of access.
    ASSERT_TRUE(SetFileInformationByHandle(scanner.get(), FileDispositionInfo, &pending, sizeof pending));
    // Closing the handle after 600 ms completes the deletion, well within the removal's patience
    // of about two seconds.
    std::thread letGo([&scanner] {
        Sleep(600);
        scanner.reset();
    });
    removeRunStagingFolder(*run);
    // The thread uses `scanner` by reference, and destroying a std::thread that was not joined
    // ends the program, so the join comes before the check and the end of the scope.
    letGo.join();
    EXPECT_FALSE(folderExists(run->path));
}

}  // namespace
}  // namespace orvo::win
