// The release pipeline run with contexts of the test's own, in either role, against the test
// origin that CTest starts for this program. The origin serves the stand-in installer as the
// releases 10.8.9 and 10.9.0, each signed for this very program (pipeline-releases.sh), so a run
// passes its self check and, where the gates let it through, installs the stand-in for real.
//
// Each gate is shown at the place the order puts it: refusals that must come before the lock
// run while another holder has the lock, refusals that must come before the network leave the
// origin without a request, and refusals that must come before the staging leave no download.
#include "pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "install_lock.h"
#include "local_folders.h"
#include "role.h"
#include "standin_support.h"
#include "startup.h"
#include "time_stamp.h"
#include "test_servers.h"
#include "test_support.h"
#include "utf.h"

namespace orvo::win {
namespace {

using test::entriesSince;
using test::kStandinProductKey;
using test::kStandinUninstallKey;
using test::logOf;

const std::string kSetupFloorMessage =
    "this setup requires a Orvo 10.9.0 or newer release with integrated installation options";
const std::string kBaselineMessage = "refusing to install an older or already-installed Orvo release";
const std::string kNewerInstalledMessage = "a newer Orvo version is already installed";
const std::string kLockMessage = "another Orvo install or update is running";

// What a run told its progress sink, in order; `onStatus` lets a test act while the run goes on.
struct recorder {
    std::vector<std::pair<std::string, std::int64_t>> statuses;
    std::vector<std::uint32_t> installers;
    std::vector<std::string> notices;
    std::function<void(std::string_view)> onStatus;

    progressSink sink() {
        return {[this](std::string_view status, std::int64_t percent) {
                    statuses.emplace_back(status, percent);
                    if (onStatus) onStatus(status);
                },
                [this](std::uint32_t processId) { installers.push_back(processId); },
                [this](std::string_view text) { notices.emplace_back(text); }};
    }
    bool reported(std::string_view status) const {
        for (const auto& [text, percent] : statuses)
            if (text == status) return true;
        return false;
    }
};

void registerInstalled(const std::string& version) {
    test::setCurrentUserString(kStandinUninstallKey, L"DisplayName", L"Orvo Browser");
    test::setCurrentUserString(kStandinUninstallKey, L"DisplayVersion", wide(version));
}

// The paths the origin was asked for, in order.
std::vector<std::string> pathsSince(std::size_t mark) {
    std::vector<std::string> paths;
    for (const auto& entry : entriesSince(L"origin", mark)) paths.push_back(entry["path"]);
    return paths;
}

class Pipeline : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(test::portOf(L"origin").empty()) << "the test origin is not running";
        test::removeStandinRegistration();
        ASSERT_TRUE(test::setControl(""));
        // Each test gets a LocalAppData of its own: its staging root and receipt folder.
        ASSERT_TRUE(SetEnvironmentVariableW(L"LocalAppData", localAppData.path().c_str()));
        originMark = logOf(L"origin").size();
        const std::string key = test::readFileBytes(test::serverFolder(L"release") + L"\\pinned-key");
        testKey = key.substr(0, key.find('\n'));
        ASSERT_FALSE(testKey.empty()) << "the test releases came without their pinned key";
    }
    void TearDown() override {
        test::removeStandinRegistration();
        test::setControl("");
        SetEnvironmentVariableW(L"LocalAppData", nullptr);
    }

    // A context as the program would build one, but with this test's role, arguments, sink,
    // origin, the key the test releases are signed with, and a clock fixed when the context is made
    // (after the options' acceptance, which the receipt must not find later than the completion).
    runContext contextFor(roleKind role, std::vector<std::string> arguments) {
        runContext context;
        context.role = role;
        context.terms = embeddedTerms();
        context.progress = record.sink();
        context.server.origin = test::originOf(L"origin");
        context.pinnedKey = testKey;
        context.clock = [at = nowTimeStamp()] { return at; };
        context.arguments = std::move(arguments);
        return context;
    }

    void offer(const std::string& version) {
        ASSERT_TRUE(test::setControl(R"({"manifest": {"file": "latest-)" + version + R"(.yml"}})"));
    }

    setupOptions validOptions() const { return test::acceptedSetupOptions(installFolder, 656); }

    // The run folders left in the staging root; the root itself stays between runs.
    std::vector<std::wstring> runFoldersLeft() const {
        std::vector<std::wstring> left;
        const std::filesystem::path root(stagingRoot(localAppData.path()));
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(root, ignored))
            left.push_back(entry.path().filename().wstring());
        return left;
    }

    // The updater's "-parent-pid": a browser that has already exited.
    std::string exitedBrowser() {
        browser = test::startChild(L"orvo_test_child.exe", L"exit 0");
        EXPECT_EQ(test::waitExit(browser), 0u);
        return std::to_string(browser.id);
    }

    test::temporaryFolder localAppData;
    test::temporaryFolder installRoot;
    const std::wstring installFolder = installRoot.join(L"Orvo Test Browser");
    recorder record;
    test::childProcess browser;
    std::size_t originMark = 0;
    std::string testKey;
};

TEST(RunContext, TheBuildsRoleTextIsComparedExactly) {
    const std::pair<std::string_view, roleKind> cases[] = {
        {"setup", roleKind::setup},     {"updater", roleKind::updater},  {"Setup", roleKind::unknown},
        {"setup ", roleKind::unknown},  {"", roleKind::unknown},         {"update", roleKind::unknown},
        {"UPDATER", roleKind::unknown},
    };
    for (const auto& [text, role] : cases) EXPECT_EQ(parseInstallerRole(text), role) << text;

    // This program is built as the setup role; the window gives its attempts a sink of its own
    // (tests/windows/setup_state_test.cc).
    const runContext built = buildRunContext();
    EXPECT_EQ(built.role, roleKind::setup);
    EXPECT_EQ(built.terms.revision, embeddedTerms().revision);
    EXPECT_EQ(built.server.origin, releaseOrigin);
    EXPECT_EQ(built.pinnedKey, pinnedKeyConstant);
}

// Refusals that come before the network, each where the order puts it: the setup role's
// preconditions before the lock (which another holder has here), the lock before the flags,
// the positional arguments before the role.
TEST_F(Pipeline, RefusesBeforeTheNetworkInItsOrder) {
    enum class given { none, valid, invalid };
    const struct {
        const char* name;
        roleKind role;
        std::vector<std::string> arguments;
        given options;
        bool brokenTerms;
        bool lockHeldElsewhere;
        std::string want;
    } cases[] = {
        {"setup with broken terms and valid options", roleKind::setup, {}, given::valid, true, true,
         "the embedded installation terms do not match their release digest"},
        {"setup without options", roleKind::setup, {}, given::none, false, true,
         "use the Orvo setup window to accept the terms and choose installation options"},
        {"setup with invalid options", roleKind::setup, {}, given::invalid, false, true,
         "choose Normal, Hardened, or Max as the starting security mode"},
        {"bad flags while the lock is held", roleKind::updater, {"-bogus"}, given::none, false, true, kLockMessage},
        {"bad flags", roleKind::updater, {"-bogus"}, given::none, false, false,
         "flag provided but not defined: -bogus"},
        {"setup given an update flag", roleKind::setup, {"-current", ""}, given::valid, false, false,
         "the public installer does not accept update arguments"},
        {"setup given a word", roleKind::setup, {"word"}, given::valid, false, false,
         "unexpected installer arguments"},
        {"setup given a flag and a word", roleKind::setup, {"-current", "10.9.0", "word"}, given::valid, false,
         false, "unexpected installer arguments"},
        {"unknown role", roleKind::unknown, {}, given::none, false, false, "unknown installer role"},
        {"unknown role given a word", roleKind::unknown, {"word"}, given::none, false, false,
         "unexpected installer arguments"},
        {"updater without flags", roleKind::updater, {}, given::none, false, false, "invalid release version"},
        {"updater with broken terms", roleKind::updater, {}, given::none, true, false, "invalid release version"},
        {"updater without the browser's ID", roleKind::updater, {"-current", "10.9.3"}, given::none, false, false,
         "launch Orvo updates from the browser"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        record = {};
        runContext context = contextFor(c.role, c.arguments);
        if (c.brokenTerms) context.terms.error = Error{"the embedded installation terms do not match their release digest"};
        setupOptions options = validOptions();
        if (c.options == given::invalid) options.SecurityMode = "Hardened";
        const setupOptions* passed = c.options == given::none ? nullptr : &options;

        std::optional<uniqueHandle> held;
        if (c.lockHeldElsewhere) {
            auto lock = acquireInstallMutex();
            ASSERT_TRUE(lock.ok()) << lock.error().message;
            held.emplace(std::move(lock.value()));
        }
        const Status outcome = runPipeline(context, passed);
        held.reset();

        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().message, c.want);
        EXPECT_TRUE(record.statuses.empty());
        EXPECT_TRUE(pathsSince(originMark).empty());
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(receiptFolder(localAppData.path()))));
        // The run let go of the lock on its way out.
        EXPECT_TRUE(acquireInstallMutex().ok());
    }
}

// The manifest is proved with the context's key at the context's time: a clock outside the signed
// window or another key refuses the release right after the manifest request.
TEST_F(Pipeline, ProvesTheManifestWithTheKeyAndClockOfItsContext) {
    constexpr std::int64_t kDay = 86'400'000'000'000;
    const struct {
        const char* name;
        std::string key;
        std::int64_t shift;  // nanoseconds added to the clock
        std::string want;
    } cases[] = {
        {"a clock past the expiry", testKey, 100 * kDay, "release signature expired or not yet valid; obtain a fresh signed release"},
        {"a clock before the issue", testKey, -3650 * kDay, "release signature expired or not yet valid; obtain a fresh signed release"},
        {"another key", "MCowBQYDK2VwAyEAERERERERERERERERERERERERERERERERERERERERERE=", 0,
         "unknown release protocol, key or filename"},
        {"no key", "", 0, "public key DER: truncated element"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        offer("10.9.0");
        record = {};
        const std::size_t mark = logOf(L"origin").size();
        const setupOptions options = validOptions();
        runContext context = contextFor(roleKind::setup, {});
        context.pinnedKey = c.key;
        timeStamp at = context.clock();
        at.unixNanoseconds += c.shift;
        context.clock = [at] { return at; };

        const Status outcome = runPipeline(context, &options);

        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().message, c.want);
        const std::vector<std::string> paths = pathsSince(mark);
        ASSERT_EQ(paths.size(), 1u);
        // The request's time stamp is the context's clock too.
        EXPECT_EQ(paths[0], "/download/latest.yml?orvo_verify=" + std::to_string(at.unixNanoseconds));
    }
}

// The version gates, each shown by the refusal it makes and by the run it lets through to the
// end: the stand-in installs, the run folder goes, and in the setup role the receipt is written.
TEST_F(Pipeline, VersionGatesOfBothRoles) {
    const std::string parent = exitedBrowser();
    const struct {
        const char* name;
        roleKind role;
        std::vector<std::string> arguments;
        std::optional<std::string> installed;
        std::string offered;
        std::optional<std::string> want;  // none: the run succeeds
    } cases[] = {
        {"setup below 10.9.0 with nothing installed", roleKind::setup, {}, std::nullopt, "10.8.9", kSetupFloorMessage},
        {"setup below 10.9.0 and below the installed version", roleKind::setup, {}, "10.9.5", "10.8.9",
         kSetupFloorMessage},
        {"setup with a lone double dash", roleKind::setup, {"--"}, std::nullopt, "10.8.9", kSetupFloorMessage},
        {"updater below 10.9.0", roleKind::updater, {"-current", "10.8.8", "-parent-pid", parent}, std::nullopt,
         "10.8.9", std::nullopt},
        {"setup reinstalling the installed version", roleKind::setup, {}, "10.9.0", "10.9.0", std::nullopt},
        {"updater offered the installed version", roleKind::updater, {"-current", "10.9.0", "-parent-pid", parent},
         "10.9.0", "10.9.0", kBaselineMessage},
        {"updater below its own version", roleKind::updater, {"-current", "10.9.0", "-parent-pid", parent},
         std::nullopt, "10.8.9", kBaselineMessage},
        // Signed for other executables, and below the setup's floor: the self check comes first.
        {"setup offered a release of other executables", roleKind::setup, {}, std::nullopt, "foreign",
         "this installer/updater does not match the publisher's locked binary"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::removeStandinRegistration();
        // Where the stand-in installs in the updater role.
        test::setCurrentUserString(kStandinProductKey, L"InstallPath", installFolder);
        if (c.installed) registerInstalled(*c.installed);
        offer(c.offered);
        record = {};
        const std::size_t mark = logOf(L"origin").size();
        const setupOptions options = validOptions();

        const Status outcome = runPipeline(contextFor(c.role, c.arguments), &options);

        const std::vector<std::string> paths = pathsSince(mark);
        ASSERT_FALSE(paths.empty());
        EXPECT_TRUE(paths[0].starts_with("/download/latest.yml?orvo_verify=")) << paths[0];
        EXPECT_TRUE(runFoldersLeft().empty());
        if (c.want) {
            ASSERT_FALSE(outcome.ok());
            EXPECT_EQ(outcome.error().message, *c.want);
            // Refused before the staging: nothing was downloaded.
            EXPECT_EQ(paths.size(), 1u);
            EXPECT_EQ(record.statuses, (std::vector<std::pair<std::string, std::int64_t>>{
                                           {"Checking the signed release", 0}}));
            continue;
        }
        ASSERT_TRUE(outcome.ok()) << outcome.error().message;
        EXPECT_EQ(paths, (std::vector<std::string>{paths[0], "/download/Orvo-Browser-" + c.offered + "-Setup.exe"}));
        EXPECT_TRUE(record.reported("Downloading Orvo " + c.offered));
        EXPECT_TRUE(record.reported("Verifying the downloaded installer"));
        EXPECT_EQ(test::currentUserString(kStandinUninstallKey, L"DisplayVersion"), wide(c.offered));
        EXPECT_TRUE(test::fileExists(installFolder + L"\\Orvo Browser.exe"));
        const bool receipt =
            test::fileExists(receiptFolder(localAppData.path()) + L"\\installation-acceptance.json");
        if (c.role == roleKind::setup) {
            EXPECT_TRUE(record.reported("Installing Orvo Browser"));
            ASSERT_EQ(record.installers.size(), 2u);
            EXPECT_NE(record.installers[0], 0u);
            EXPECT_EQ(record.installers[1], 0u);
            EXPECT_TRUE(receipt);
        } else {
            EXPECT_FALSE(record.reported("Installing Orvo Browser"));
            EXPECT_TRUE(record.installers.empty());
            EXPECT_FALSE(receipt);
        }
        EXPECT_TRUE(record.notices.empty());
    }
}

// A newer version registered while the installer is being downloaded stops the run before the
// launch, in both roles.
TEST_F(Pipeline, NewerVersionRegisteredDuringStagingStopsTheLaunch) {
    const std::string parent = exitedBrowser();
    const struct {
        roleKind role;
        std::vector<std::string> arguments;
    } cases[] = {
        {roleKind::setup, {}},
        {roleKind::updater, {"-current", "10.8.8", "-parent-pid", parent}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.role));
        test::removeStandinRegistration();
        offer("10.9.0");
        record = {};
        record.onStatus = [](std::string_view status) {
            if (status == "Downloading Orvo 10.9.0") registerInstalled("10.9.5");
        };
        const setupOptions options = validOptions();

        const Status outcome = runPipeline(contextFor(c.role, c.arguments), &options);

        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().message, kNewerInstalledMessage);
        EXPECT_TRUE(record.reported("Downloading Orvo 10.9.0"));
        EXPECT_FALSE(record.reported("Verifying the downloaded installer"));
        EXPECT_EQ(test::currentUserString(kStandinUninstallKey, L"DisplayVersion"), L"10.9.5");
        EXPECT_TRUE(runFoldersLeft().empty());
    }
}

// The updater reads the installed version again once the browser has exited: a newer version
// that landed while it waited (the browser updated itself meanwhile) stops the launch.
TEST_F(Pipeline, NewerVersionRegisteredWhileWaitingForTheBrowserStopsTheLaunch) {
    browser = test::startChild(L"orvo_test_child.exe", L"sleep 60000");
    ASSERT_TRUE(browser.process);
    offer("10.9.0");
    std::atomic<bool> downloading = false;
    record.onStatus = [&downloading](std::string_view status) {
        if (status == "Downloading Orvo 10.9.0") downloading = true;
    };
    // Well after the download has begun (and, on any machine this runs on, ended), the browser's
    // own update lands and only then does the browser exit: the registration always comes before
    // the end of the wait, so only a reading after the wait can see it.
    std::thread browserUpdate([this, &downloading] {
        for (int i = 0; i < 6000 && !downloading; ++i) Sleep(10);
        Sleep(1500);
        registerInstalled("10.9.5");
        TerminateProcess(browser.process.get(), 0);
    });
    const setupOptions options = validOptions();

    const Status outcome = runPipeline(
        contextFor(roleKind::updater, {"-current", "10.8.8", "-parent-pid", std::to_string(browser.id)}), &options);
    browserUpdate.join();

    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message, kNewerInstalledMessage);
    EXPECT_TRUE(downloading);
    EXPECT_FALSE(record.reported("Verifying the downloaded installer"));
    EXPECT_EQ(test::currentUserString(kStandinUninstallKey, L"DisplayVersion"), L"10.9.5");
    EXPECT_TRUE(runFoldersLeft().empty());
}

// A download cut short ends the run with the staging's own message, before the launch, and the
// run folder goes with it.
TEST_F(Pipeline, StagingFailureEndsTheRunBeforeTheLaunch) {
    ASSERT_TRUE(test::setControl(R"({"manifest": {"file": "latest-10.9.0.yml"}, "files": {"trim": 1}})"));
    const setupOptions options = validOptions();

    const Status outcome = runPipeline(contextFor(roleKind::setup, {}), &options);

    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message, "installer download incomplete");
    EXPECT_FALSE(record.reported("Verifying the downloaded installer"));
    EXPECT_TRUE(runFoldersLeft().empty());
}

}  // namespace
}  // namespace orvo::win
