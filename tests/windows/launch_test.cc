#include "launch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "installer_exit_cases.h"
#include "procedures.h"
#include "run_plan.h"
#include "role.h"
#include "setup_reporting.h"
#include "setup_window_state.h"
#include "standin_support.h"
#include "startup.h"
#include "test_support.h"
#include "time_stamp.h"
#include "utf.h"
#include "win_error.h"

namespace orvo::win {
namespace {

using test::fileExists;
using test::readFileBytes;
using test::standinSettings;
using test::writeFileBytes;

constexpr char kReleasePath[] = "Orvo-Browser-10.9.0-Setup.exe";
constexpr std::uint64_t kWindowHandle = 656;

// Each test stages the stand-in into a folder with a blank in its name and lets it install into
// another such folder, so every path on the command line needs its quoting rule.
class Launch : public testing::Test {
protected:
    void SetUp() override {
        test::removeStandinRegistration();
        ASSERT_TRUE(CreateDirectoryW(stagingFolder.c_str(), nullptr));
    }
    void TearDown() override { test::removeStandinRegistration(); }

    // Stages the stand-in with `settings` (recording its command line) and gives the release
    // that proves it.
    signedRelease stage(standinSettings settings, const std::string& releaseVersion = "10.9.0") {
        settings.recordCommandLine = recordPath;
        const std::string bytes = test::packStandin(settings);
        writeFileBytes(installerPath, bytes);
        return test::releaseOf(bytes, releaseVersion, kReleasePath);
    }

    setupOptions options() const { return test::acceptedSetupOptions(installFolder, kWindowHandle); }

    std::string setupCommandLineFor(std::uint64_t window) const {
        return "\"" + narrow(installerPath) + "\" /S /ORVO_SETUP=3 /ORVO_TERMS_ACCEPTED=1 /ORVO_TERMS_REVISION=" +
               embeddedTerms().revision + " /ORVO_TERMS_SHA256=" + embeddedTerms().sha256 +
               " /ORVO_SECURITY_MODE=hardened /ORVO_SETUP_HWND=" + std::to_string(window) + " /D=" +
               narrow(installFolder);
    }
    std::string updaterCommandLine() const { return "\"" + narrow(installerPath) + "\" --updated /S --force-run"; }

    // As a run of either role would launch, with the plan a run makes over nothing installed: from
    // the build's release origin, against the embedded terms, reporting to the window's record in
    // the setup role and to nobody in the updater role.
    Status launch(bool updaterRole, const setupOptions* chosen, const signedRelease& release) {
        std::optional<runRequest> request;
        if (updaterRole) {
            request.emplace(updateRequest{"0.0.1", 1, {}});
        } else {
            auto accepted = acceptedSetup::accept(embeddedTerms().revision, embeddedTerms().sha256, *chosen);
            if (!accepted) return accepted.error();
            request.emplace(std::move(accepted.value()));
        }
        const Result<runPlan> plan = planRun(*request, "0.0.0", release);
        if (!plan) return plan.error();
        return launchVerified(*plan, installerPath, release, releaseOrigin,
                              updaterRole ? progressSink{} : setupWindowSink(windowRecord), nowTimeStamp);
    }

    Status launchSetup(const signedRelease& release) {
        const setupOptions chosen = options();
        return launch(false, &chosen, release);
    }

    std::uint32_t publishedInstallerPID() {
        std::lock_guard guard(windowRecord.lock);
        return windowRecord.installerPID;
    }

    // Where the setup role's launches report, as into the setup window's record.
    setupWindowState windowRecord;
    test::temporaryFolder root;
    const std::wstring stagingFolder = root.join(L"staging area");
    const std::wstring installerPath = stagingFolder + L"\\" + wide(kReleasePath);
    const std::wstring installFolder = root.join(L"Orvo Test Browser");
    const std::wstring recordPath = root.join(L"command-line.txt");
};

TEST_F(Launch, SetupRoleInstallsConfirmsAndHearsBothPhases) {
    const signedRelease release = stage({.phaseDelayMs = 200});
    // A stale mark with more content than the new one: the stream is replaced, not overwritten.
    writeFileBytes(installerPath + L":Zone.Identifier",
                   "[ZoneTransfer]\r\nZoneId=4\r\nHostUrl=https://elsewhere.example/some/much/longer/path\r\n");
    const HWND window = api::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    const scopeExit destroyWindow([window] { api::DestroyWindow(window); });

    // The installer posts to the window it is given; this thread owns the window and collects
    // the phases while the launch runs on a worker, as in the setup window.
    setupOptions chosen = options();
    chosen.Window = reinterpret_cast<std::uintptr_t>(window);
    std::atomic<bool> finished = false;
    Status outcome = fail("not run");
    std::thread worker([&] {
        outcome = launch(false, &chosen, release);
        finished = true;
    });
    std::vector<WPARAM> phases;
    std::vector<std::uint32_t> senders;
    // The last phase may arrive after the installer ID is withdrawn; the senders are compared
    // with the ID that was published while the installer ran.
    std::uint32_t published = 0;
    for (bool last = false; !last;) {
        last = finished;
        if (const std::uint32_t now = publishedInstallerPID(); now != 0) published = now;
        MSG msg;
        while (PeekMessageW(&msg, window, installerPhaseMessage, installerPhaseMessage, PM_REMOVE)) {
            phases.push_back(msg.wParam);
            senders.push_back(static_cast<std::uint32_t>(msg.lParam));
        }
        Sleep(5);
    }
    worker.join();

    ASSERT_TRUE(outcome.ok()) << outcome.error().message;
    EXPECT_EQ(phases, (std::vector<WPARAM>{1, 2}));
    EXPECT_NE(published, 0u);
    EXPECT_EQ(senders, (std::vector<std::uint32_t>{published, published}));
    EXPECT_EQ(readFileBytes(recordPath), setupCommandLineFor(reinterpret_cast<std::uintptr_t>(window)));
    EXPECT_EQ(readFileBytes(installerPath + L":Zone.Identifier"),
              "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=" + std::string(releaseOrigin) +
                  "/download/Orvo-Browser-10.9.0-Setup.exe\r\n");
    EXPECT_EQ(test::currentUserString(test::kStandinUninstallKey, L"DisplayVersion"), L"10.9.0");
    EXPECT_EQ(test::currentUserString(test::kStandinProductKey, L"InstallPath"), installFolder);
    EXPECT_TRUE(fileExists(installFolder + L"\\Orvo Browser.exe"));
    EXPECT_EQ(publishedInstallerPID(), 0u);
    {
        setupWindowState& state = windowRecord;
        std::lock_guard guard(state.lock);
        EXPECT_EQ(state.statusText, "Installing Orvo Browser");
        EXPECT_EQ(state.percent, -1);
    }
}

TEST_F(Launch, UpdaterRoleRunsThePayloadPackedByTheBuildIntoTheRegisteredFolder) {
    const std::string bytes = readFileBytes(test::buildPackedPayload());
    ASSERT_EQ(bytes.size(), 1048576u);
    writeFileBytes(installerPath, bytes);
    const std::wstring existing = root.join(L"Existing Orvo");
    test::setCurrentUserString(test::kStandinProductKey, L"InstallPath", existing);

    const Status outcome = launch(true, nullptr, test::releaseOf(bytes, "10.9.0", kReleasePath));
    ASSERT_TRUE(outcome.ok()) << outcome.error().message;
    EXPECT_EQ(test::currentUserString(test::kStandinUninstallKey, L"DisplayVersion"), L"10.9.0");
    EXPECT_TRUE(fileExists(existing + L"\\Orvo Browser.exe"));
    EXPECT_TRUE(fileExists(existing + L"\\Uninstall Orvo Browser.exe"));
}

TEST_F(Launch, ExitCodesMeanWhatTheRoleSays) {
    for (const test::installerExitCase& c : test::installerExitCases()) {
        SCOPED_TRACE(c.code);
        const signedRelease release = stage({.exitCode = c.code});

        const Status setup = launchSetup(release);
        ASSERT_FALSE(setup.ok());
        EXPECT_EQ(setup.error().message, c.setupMessage);
        EXPECT_EQ(readFileBytes(recordPath), setupCommandLineFor(kWindowHandle));
        EXPECT_EQ(publishedInstallerPID(), 0u);

        const Status updater = launch(true, nullptr, release);
        ASSERT_FALSE(updater.ok());
        EXPECT_EQ(updater.error().message, c.updaterMessage);
        EXPECT_EQ(readFileBytes(recordPath), updaterCommandLine());
    }
}

// Failures before the start: the installer never runs, so it records no command line.
TEST_F(Launch, RefusesBeforeStartingTheInstaller) {
    signedRelease release = stage({});
    {
        SCOPED_TRACE("changed after staging");
        std::string changed = readFileBytes(installerPath);
        changed[changed.size() / 2] ^= 1;
        writeFileBytes(installerPath, changed);
        const Status outcome = launchSetup(release);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().message, "installer SHA-512 verification failed");
    }
    release = stage({});
    {
        SCOPED_TRACE("expired at the current second");
        signedRelease expired = release;
        expired.expiresAt = currentUnixSeconds();
        const Status outcome = launch(true, nullptr, expired);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().message, "release expired before execution");
    }
    {
        SCOPED_TRACE("provenance mark cannot be written");
        // The stream is held without sharing, and the installer held for writing, so that an open
        // of the installer for the lock would fail with a message of its own.
        const uniqueFile stream(CreateFileW((installerPath + L":Zone.Identifier").c_str(), GENERIC_WRITE, 0, nullptr,
                                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        const uniqueFile writer(CreateFileW(installerPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(stream && writer);
        const Status outcome = launch(true, nullptr, release);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().message,
                  "could not record internet-zone provenance: " + systemMessage(ERROR_SHARING_VIOLATION));
    }
    {
        SCOPED_TRACE("held open for writing by another process");
        const test::childProcess holder = test::holdForWriting(installerPath, 3000);
        ASSERT_TRUE(holder.process.valid());
        const Status outcome = launch(true, nullptr, release);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().message, systemMessage(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(test::waitExit(holder), 0u);
    }
    EXPECT_FALSE(fileExists(recordPath));
    EXPECT_EQ(publishedInstallerPID(), 0u);
}

TEST_F(Launch, SetupRoleConfirmsVersionAndApplication) {
    {
        SCOPED_TRACE("a higher version registered");
        const Status outcome = launchSetup(stage({.version = "10.9.1"}, "10.9.0"));
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().message,
                  "Windows did not register the expected Orvo version after installation; the installation has not "
                  "been confirmed");
        EXPECT_EQ(publishedInstallerPID(), 0u);
    }
    test::removeStandinRegistration();
    std::filesystem::remove_all(std::filesystem::path(installFolder));
    {
        SCOPED_TRACE("application left out");
        const Status outcome = launchSetup(stage({.omit = {"Orvo Browser.exe"}}));
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().message, "the installed Orvo application was not found in the selected folder");
        EXPECT_EQ(publishedInstallerPID(), 0u);
    }
}

// Once the installer runs, nothing of ours keeps it from changing or removing its own file:
// opening it for deletion fails while the lock (or an inherited copy of it) is open, and works
// against the running image alone.
TEST_F(Launch, HoldsNoHandleToTheInstallerWhileItRuns) {
    const signedRelease release = stage({.delayMs = 4000});
    std::atomic<bool> finished = false;
    Status outcome = fail("not run");
    std::thread worker([&] {
        outcome = launch(true, nullptr, release);
        finished = true;
    });
    while (!fileExists(recordPath) && !finished) Sleep(5);
    const auto started = std::chrono::steady_clock::now();
    bool opened = false;
    while (!finished && !opened) {
        const uniqueFile forDeletion(CreateFileW(installerPath.c_str(), DELETE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        opened = forDeletion.valid();
        if (!opened) Sleep(5);
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    worker.join();
    ASSERT_TRUE(outcome.ok()) << outcome.error().message;
    EXPECT_TRUE(opened);
    // Well before the installer's four seconds are over.
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
}

// The installer runs only when the image Windows mapped is the file the lock holds: here a
// suspended program is compared with a lock on its own file and with a lock on another file of
// the same content, as a link retargeted after the proof would present it.
TEST(StartedImage, IsComparedByFileNotByName) {
    const std::wstring program = test::testProgramFolder() + L"\\orvo_test_child.exe";
    const std::wstring copy = test::testProgramFolder() + L"\\orvo_test_child-copy.exe";
    ASSERT_TRUE(CopyFileW(program.c_str(), copy.c_str(), FALSE));
    const scopeExit removeCopy([&] { DeleteFileW(copy.c_str()); });

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    std::wstring commandLine = L"\"" + program + L"\" exit 0";
    ASSERT_TRUE(CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                               CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info));
    const uniqueHandle process(info.hProcess), thread(info.hThread);
    const scopeExit end([&] {
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), INFINITE);
    });

    const auto lockOf = [](const std::wstring& path) {
        return uniqueFile(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    const uniqueFile itself = lockOf(program), other = lockOf(copy);
    ASSERT_TRUE(itself && other);
    const Status same = checkStartedImage(process.get(), itself.get());
    EXPECT_TRUE(same.ok()) << same.error().message;
    const Status different = checkStartedImage(process.get(), other.get());
    ASSERT_FALSE(different.ok());
    EXPECT_EQ(different.error().message, "the started installer is not the verified installer file");
}

}  // namespace
}  // namespace orvo::win
