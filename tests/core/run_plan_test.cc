/*
 * Drives an installer run's decisions from request to launch without installing anything:
 * readRunRequest turns role, terms, options and arguments into a request or a refusal, planRun
 * weighs that request against the installed version and the release, and checkNotOvertaken looks
 * at the installed version once more. firstRefusal chains the three and reports the first one that
 * refuses, which the table of gates relies on. The other tests call the first two directly, to pin
 * the version baseline and the contents of a successful plan. Messages are compared as whole
 * strings, so rewording one in the core means changing it here too.
 */
#include "run_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvo {
namespace {

// These two go both into the options and into readRunRequest as the expected terms, so the
// acceptance record agrees with the release in every row. The digest has the 64 hex digits of a
// SHA-256.
constexpr char kRevision[] = "2026-11";
const std::string kDigest(64, 'a');

// The default folder is deliberately untidy, with a lower-case drive, forward slashes and a
// trailing slash, so that the plan test can see it normalised.
setupOptions chosenOptions(std::string folder = "c:/Programs/Orvo Browser/") {
    setupOptions options;
    options.TermsAccepted = true;
    options.TermsRevision = kRevision;
    options.TermsSHA256 = kDigest;
    options.AcceptedAt = timeStamp{true, 1'800'000'000'000'000'000};
    options.SecurityMode = "hardened";
    options.InstallDir = std::move(folder);
    // Comes back as /ORVO_SETUP_HWND=656 in the setup's expected command line.
    options.Window = 656;
    return options;
}

signedRelease releaseOf(std::string version) {
    signedRelease release;
    release.version = std::move(version);
    // Reads release.version, not the parameter, which has been moved from by now.
    release.path = releaseFileName(release.version);
    return release;
}

// Where a run stops, as the pipeline meets the gates.
enum class stop { beforeLock, underLock, plan, beforeLaunch, none };

// The rows fill this by position, so the field order matters: the three versions at the end are
// all strings, and swapping two would still compile. Rows that stop early may leave the tail to
// the defaults.
struct runInput {
    roleKind role = roleKind::updater;
    std::optional<Error> termsError;
    std::optional<setupOptions> options;
    std::vector<std::string> arguments;
    std::string installed = "0.0.0";
    std::string release = "10.9.5";
    // Separate from installed so that a row can let another version land between planning and
    // launch, as when 10.9.5 becomes 11.0.0.
    std::string installedBeforeLaunch = "0.0.0";
};

// The defaults mean that nothing refused, so a row expecting a full pass just gives {}.
struct runEnd {
    stop where = stop::none;
    std::string message;
};

// Asks each gate in turn and returns at the first refusal, so later faults in the same input stay
// unreported.
runEnd firstRefusal(const runInput& in) {
    // Absent options are handed over as a null pointer, which is how a run without any choices is
    // expressed.
    const requestReading reading = readRunRequest(in.role, kRevision, kDigest, in.termsError,
                                                  in.options ? &*in.options : nullptr, in.arguments);
    // One reading can carry either refusal; if both were set, the one before the lock would be
    // reported.
    if (reading.refusedBeforeLock) return {stop::beforeLock, reading.refusedBeforeLock->message};
    if (reading.refusedUnderLock) return {stop::underLock, reading.refusedUnderLock->message};
    const signedRelease release = releaseOf(in.release);
    // Dereferencing the request relies on the reading holding one whenever neither refusal is set.
    const Result<runPlan> plan = planRun(*reading.request, in.installed, release);
    if (!plan) return {stop::plan, plan.error().message};
    if (const Status late = checkNotOvertaken(release, in.installedBeforeLaunch); !late)
        return {stop::beforeLaunch, late.error().message};
    return {};
}

const std::string kNoOptions = "use the Orvo setup window to accept the terms and choose installation options";
const std::string kTerms = "accept the Terms of Service and license terms before installing";
// Shared by both roles and the unknown one, which is why the stop is compared along with the
// message.
const std::string kPositional = "unexpected installer arguments";
const std::string kSetupFlags = "the public installer does not accept update arguments";
const std::string kSetupFloor = "this setup requires a Orvo 10.9.0 or newer release with integrated installation options";
const std::string kNotNewer = "refusing to install an older or already-installed Orvo release";
const std::string kOvertaken = "a newer Orvo version is already installed";

// Each row mends the fault that stopped the row before it and keeps every later one, so the
// gates' order is what decides the message: two gates swapped fail a row.
TEST(RunPlan, GatesRefuseInTheirOrder) {
    // Differs from the accepted options in one field, so only the missing acceptance can be what
    // is refused.
    setupOptions unaccepted = chosenOptions();
    unaccepted.TermsAccepted = false;
    const Error brokenTerms{"the embedded installation terms do not match their release digest"};
    const struct {
        const char* name;
        // The setup's releases climb past one gate at a time: 10.8.9 is under the 10.9.0 floor and
        // also under the installed 10.9.5, and the floor answers first; 10.9.4 clears the floor
        // but is still older; 10.9.5 is planned, then loses to 11.0.0 before the launch.
        runInput in;
        runEnd end;
    } cases[] = {
        // The setup role, from its preconditions to the last check before the launch.
        {"terms check failed", {roleKind::setup, brokenTerms, unaccepted, {"-current=", "word"}, "10.9.5", "10.8.9", "11.0.0"},
         {stop::beforeLock, brokenTerms.message}},
        {"no choices", {roleKind::setup, {}, {}, {"-current=", "word"}, "10.9.5", "10.8.9", "11.0.0"},
         {stop::beforeLock, kNoOptions}},
        {"choices refused", {roleKind::setup, {}, unaccepted, {"-current=", "word"}, "10.9.5", "10.8.9", "11.0.0"},
         {stop::beforeLock, kTerms}},
        {"positional argument", {roleKind::setup, {}, chosenOptions(), {"-current=", "word"}, "10.9.5", "10.8.9", "11.0.0"},
         {stop::underLock, kPositional}},
        {"an empty flag", {roleKind::setup, {}, chosenOptions(), {"-current="}, "10.9.5", "10.8.9", "11.0.0"},
         {stop::underLock, kSetupFlags}},
        {"release below the setup's floor", {roleKind::setup, {}, chosenOptions(), {}, "10.9.5", "10.8.9", "11.0.0"},
         {stop::plan, kSetupFloor}},
        {"release below the installed", {roleKind::setup, {}, chosenOptions(), {}, "10.9.5", "10.9.4", "11.0.0"},
         {stop::plan, kNotNewer}},
        {"overtaken while staging", {roleKind::setup, {}, chosenOptions(), {}, "10.9.5", "10.9.5", "11.0.0"},
         {stop::beforeLaunch, kOvertaken}},
        {"reinstall", {roleKind::setup, {}, chosenOptions(), {}, "10.9.5", "10.9.5", "10.9.5"}, {}},
        // The updater: the arguments, then the versions.
        {"flag parse error", {roleKind::updater, {}, {}, {"-nope", "word"}, "10.9.5", "10.9.5", "11.0.0"},
         {stop::underLock, "flag provided but not defined: -nope"}},
        {"updater positional", {roleKind::updater, {}, {}, {"word"}, "10.9.5", "10.9.5", "11.0.0"},
         {stop::underLock, kPositional}},
        {"no browser version", {roleKind::updater, {}, {}, {}, "10.9.5", "10.9.5", "11.0.0"},
         {stop::underLock, "invalid release version"}},
        {"no browser process", {roleKind::updater, {}, {}, {"-current", "10.9.3"}, "10.9.5", "10.9.5", "11.0.0"},
         {stop::underLock, "launch Orvo updates from the browser"}},
        {"release equal to the installed",
         {roleKind::updater, {}, {}, {"-current", "10.9.3", "-parent-pid", "7"}, "10.9.5", "10.9.5", "11.0.0"},
         {stop::plan, kNotNewer}},
        {"updater overtaken",
         {roleKind::updater, {}, {}, {"-current", "10.9.3", "-parent-pid", "7"}, "10.9.5", "10.9.6", "11.0.0"},
         {stop::beforeLaunch, kOvertaken}},
        // The choices are not the updater's business.
        {"update", {roleKind::updater, brokenTerms, unaccepted, {"-current", "10.9.3", "-parent-pid", "7"}, "10.9.5", "10.9.6", "10.9.6"},
         {}},
        // An unknown role is told after the arguments.
        {"unknown role with an argument", {roleKind::unknown, brokenTerms, {}, {"word"}}, {stop::underLock, kPositional}},
        {"unknown role", {roleKind::unknown, brokenTerms, {}, {}}, {stop::underLock, "unknown installer role"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const runEnd end = firstRefusal(c.in);
        // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
        EXPECT_EQ(end.where, c.end.where);
        EXPECT_EQ(end.message, c.end.message);
    }
}

// The baseline is the greater of the installed version and the browser's; a setup needs at
// least 10.9.0 whatever is installed, and takes it exactly.
TEST(RunPlan, VersionGatesCompareAgainstTheRightBaseline) {
    // The browser's 11.0.0 is above the installed 10.9.5 here, so 10.9.9 and 11.0.0 are refused
    // and 11.0.1 is planned. Measured against the installed version alone, all three would pass.
    const std::vector<std::string> update = {"-current", "11.0.0", "-parent-pid", "7"};
    const struct {
        roleKind role;
        std::vector<std::string> arguments;
        const char* installed;
        const char* release;
        std::string message;  // empty: planned
    } cases[] = {
        {roleKind::updater, update, "10.9.5", "10.9.9", kNotNewer},
        {roleKind::updater, update, "10.9.5", "11.0.0", kNotNewer},
        {roleKind::updater, update, "10.9.5", "11.0.1", ""},
        {roleKind::updater, {"-current", "10.9.3", "-parent-pid", "7"}, "10.9.5", "10.9.6", ""},
        {roleKind::setup, {}, "0.0.0", "10.8.9", kSetupFloor},
        {roleKind::setup, {}, "0.0.0", "10.9.0", ""},
        {roleKind::setup, {}, "11.0.0", "10.9.0", kNotNewer},
    };
    const setupOptions options = chosenOptions();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(roleText(c.role)) + " " + c.installed + " -> " + c.release);
        const requestReading reading = readRunRequest(c.role, kRevision, kDigest, {}, &options, c.arguments);
        // Stops the test before an empty request is dereferenced below.
        ASSERT_TRUE(reading.request.has_value());
        const Result<runPlan> plan = planRun(*reading.request, c.installed, releaseOf(c.release));
        // A successful plan becomes an empty string to match the rows; error() is read only after
        // a refusal.
        EXPECT_EQ(plan ? std::string() : plan.error().message, c.message);
    }
}

// What each role's plan hands the apply steps.
TEST(RunPlan, EachRoleGetsItsOwnInstallerCallWaitAndCompletion) {
    const setupOptions options = chosenOptions();
    // Newer than both the browser's 10.9.3 and the installed 10.9.5, so one release suits both
    // roles.
    const signedRelease release = releaseOf("10.9.6");
    // The space in the user folder makes the quotes around the installer path matter in both
    // command lines.
    const std::string installer = "C:\\Users\\A B\\InstallStaging\\release-1\\Orvo-Browser-10.9.6-Setup.exe";

    // An updater needs no options, hence the null; its payload path and parent process come from
    // the arguments and must reach the plan.
    const requestReading update = readRunRequest(
        roleKind::updater, kRevision, kDigest, {}, nullptr,
        {"-current", "10.9.3", "-parent-pid", "7", "-payload", "D:\\cache\\installer.exe"});
    ASSERT_TRUE(update.request.has_value());
    const Result<runPlan> updating = planRun(*update.request, "10.9.5", release);
    ASSERT_TRUE(updating.ok());
    EXPECT_EQ(updating->cachedInstaller, "D:\\cache\\installer.exe");
    EXPECT_EQ(updating->parentProcess, 7u);
    EXPECT_FALSE(updating->setup.has_value());
    EXPECT_EQ(updating->commandLine(installer), "\"" + installer + "\" --updated /S --force-run");
    EXPECT_EQ(updating->exitError(51010).message, "the verified Windows installer could not finish: exit status 51010");

    const requestReading setup = readRunRequest(roleKind::setup, kRevision, kDigest, {}, &options, {});
    ASSERT_TRUE(setup.request.has_value());
    const Result<runPlan> installing = planRun(*setup.request, "10.9.5", release);
    ASSERT_TRUE(installing.ok());
    // A setup takes no arguments, so nothing can name a cached installer or a process to wait for.
    EXPECT_EQ(installing->cachedInstaller, "");
    EXPECT_EQ(installing->parentProcess, 0u);
    ASSERT_TRUE(installing->setup.has_value());
    EXPECT_EQ(installing->setup->installFolder, "C:\\Programs\\Orvo Browser");
    // The receipt records the validated copy; the caller's record is never changed.
    EXPECT_EQ(installing->setup->accepted.options().InstallDir, "C:\\Programs\\Orvo Browser");
    EXPECT_EQ(options.InstallDir, "c:/Programs/Orvo Browser/");
    // The whole line is compared, so the order of switches counts too. The folder comes last and
    // unquoted despite its space, unlike the installer path in front.
    EXPECT_EQ(installing->commandLine(installer),
              "\"" + installer + "\" /S /ORVO_SETUP=3 /ORVO_TERMS_ACCEPTED=1 /ORVO_TERMS_REVISION=2026-11 "
              "/ORVO_TERMS_SHA256=" + kDigest + " /ORVO_SECURITY_MODE=hardened /ORVO_SETUP_HWND=656 "
              "/D=C:\\Programs\\Orvo Browser");
    // A setup turns this exit code into advice for the user, where the updater's message above
    // just quotes the number.
    EXPECT_EQ(installing->exitError(51014).message,
              "Orvo is still running and Windows could not close it; close Orvo before trying the installation again");
}

}  // namespace
}  // namespace orvo
