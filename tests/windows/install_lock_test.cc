#include "install_lock.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "test_support.h"
#include "win_error.h"

namespace orvo::win {
namespace {

// Points this program's import of one kernel32 procedure at `replacement` while the object
// lives, so that a call the code under test makes directly fails the way Windows can make it
// fail where Wine never does.
class importReplacement {
public:
    importReplacement(const char* procedure, void* replacement) {
        void* const real = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), procedure));
        auto* const base = reinterpret_cast<std::uint8_t*>(GetModuleHandleW(nullptr));
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
             real && entry->Name != 0 && !slot_; ++entry) {
            for (auto* thunk = reinterpret_cast<void**>(base + entry->FirstThunk); *thunk; ++thunk) {
                if (*thunk == real) {
                    slot_ = thunk;
                    break;
                }
            }
        }
        if (!slot_) return;
        original_ = *slot_;
        write(replacement);
    }
    ~importReplacement() {
        if (slot_) write(original_);
    }
    importReplacement(const importReplacement&) = delete;
    importReplacement& operator=(const importReplacement&) = delete;
    bool active() const { return slot_ != nullptr; }

private:
    void write(void* value) {
        DWORD previous = 0;
        VirtualProtect(slot_, sizeof(void*), PAGE_READWRITE, &previous);
        *slot_ = value;
        VirtualProtect(slot_, sizeof(void*), previous, &previous);
    }
    void** slot_ = nullptr;
    void* original_ = nullptr;
};

DWORD openProcessError = ERROR_SUCCESS;
HANDLE WINAPI failingOpenProcess(DWORD, BOOL, DWORD) {
    SetLastError(openProcessError);
    return nullptr;
}

using test::runChild;
using test::startChild;
using test::waitExit;

TEST(InstallLock, SecondProcessIsRefusedUntilTheHolderCloses) {
    {
        auto held = acquireInstallMutex();
        ASSERT_TRUE(held.ok()) << held.error().message;
        const auto refused = runChild(L"orvo_test_child.exe", L"try-lock");
        EXPECT_EQ(refused.exitCode, 3u);
        EXPECT_EQ(refused.output, "another Orvo install or update is running");
        // A failed attempt leaves the holder undisturbed.
        EXPECT_EQ(runChild(L"orvo_test_child.exe", L"try-lock").exitCode, 3u);
    }
    EXPECT_EQ(runChild(L"orvo_test_child.exe", L"try-lock").exitCode, 0u);
    auto again = acquireInstallMutex();
    EXPECT_TRUE(again.ok());
}

// The run that started an installer may be killed while it runs; the installer's own hold on
// the marker keeps every run, in this process or another, from starting a second one.
TEST(InstallLock, AnInstallerStillRunningKeepsEveryRunOut) {
    auto installer = startChild(L"orvo_test_child.exe", L"sleep 4000");
    ASSERT_TRUE(installer.process.valid());
    {
        auto marker = createInstallerMarker();
        ASSERT_TRUE(marker.ok()) << marker.error().message;
        ASSERT_TRUE(giveInstallerMarker(marker->get(), installer.process.get()).ok());
    }
    const auto refused = acquireInstallMutex();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "another Orvo install or update is running");
    const auto other = runChild(L"orvo_test_child.exe", L"try-lock");
    EXPECT_EQ(other.exitCode, 3u);
    EXPECT_EQ(other.output, "another Orvo install or update is running");
    ASSERT_EQ(waitExit(installer), 0u);
    EXPECT_TRUE(acquireInstallMutex().ok());
}

TEST(ParentWait, ReturnsAtOnceWithoutAProcessToWaitFor) {
    EXPECT_TRUE(waitForParent(0).ok());
    const auto tooLarge = waitForParent(4294967296ull);
    ASSERT_FALSE(tooLarge.ok());
    EXPECT_EQ(tooLarge.error().message, "invalid parent process ID");

    auto gone = startChild(L"orvo_test_child.exe", L"exit 0");
    ASSERT_TRUE(gone.process.valid());
    ASSERT_EQ(waitExit(gone), 0u);
    const DWORD id = gone.id;
    gone.process.reset();  // the last handle: the ID no longer names a process
    const auto start = test::nowMilliseconds();
    EXPECT_TRUE(waitForParent(id).ok());
    EXPECT_LT(test::nowMilliseconds() - start, 2000u);
}

// Only "no such process" means the browser is gone; any other refusal to open it is an error,
// never a reason to start the installer under a running browser.
TEST(ParentWait, OnlyAGoneProcessPassesAFailedOpen) {
    const importReplacement failing("OpenProcess", reinterpret_cast<void*>(failingOpenProcess));
    ASSERT_TRUE(failing.active());
    const struct {
        DWORD error;
        bool passes;
    } cases[] = {
        {ERROR_INVALID_PARAMETER, true},
        {ERROR_ACCESS_DENIED, false},
        {ERROR_NOT_ENOUGH_MEMORY, false},
    };
    for (const auto& c : cases) {
        openProcessError = c.error;
        const Status outcome = waitForParent(GetCurrentProcessId(), 1000);
        if (c.passes) {
            EXPECT_TRUE(outcome.ok()) << c.error;
        } else {
            ASSERT_FALSE(outcome.ok()) << c.error;
            EXPECT_EQ(outcome.error().message, systemMessage(c.error));
        }
    }
}

TEST(ParentWait, WaitsForTheProcessToExit) {
    auto child = startChild(L"orvo_test_child.exe", L"sleep 3000");
    ASSERT_TRUE(child.process.valid());
    const auto start = test::nowMilliseconds();
    EXPECT_TRUE(waitForParent(child.id).ok());
    const auto waited = test::nowMilliseconds() - start;
    EXPECT_GE(waited, 2000u);
    EXPECT_LT(waited, 20000u);
}

TEST(ParentWait, GivesUpAfterTheBound) {
    auto child = startChild(L"orvo_test_child.exe", L"sleep 30000");
    ASSERT_TRUE(child.process.valid());
    const auto outcome = waitForParent(child.id, 1000);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message, "Orvo did not close for the update; reopen Orvo and retry");
    TerminateProcess(child.process.get(), 0);
}

}  // namespace
}  // namespace orvo::win
