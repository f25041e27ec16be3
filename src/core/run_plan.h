// One run as plan and apply: what the run was asked (read once, before any lock or disk work),
// and every decision made from that request, the installed version and the verified release:
// the version gates with their messages, the installer's command line, the wait for the browser,
// the confirmation of the installation and the receipt. The Windows side only carries it out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "installer_role.h"
#include "manifest.h"
#include "result.h"
#include "setup_options.h"

namespace orvo {

// The lowest release the setup window installs: older ones cannot take its options.
inline constexpr std::string_view kSetupMinimumRelease = "10.9.0";

// The setup window's choices validated against the embedded terms. Only accept makes one, so
// whatever takes it (the plan, the installer's arguments, the receipt) holds valid choices with
// the folder in normal form and need not validate them again.
class acceptedSetup {
public:
    // validateSetupOptions' error unchanged when the choices are not valid.
    static Result<acceptedSetup> accept(std::string_view termsRevision, std::string_view termsSha256,
                                        const setupOptions& options);

    const setupOptions& options() const { return options_; }
    const std::string& termsRevision() const { return options_.TermsRevision; }
    const std::string& termsSha256() const { return options_.TermsSHA256; }
    // The installer's eight arguments and the folder the last of them names.
    const setupInstallerCall& installerCall() const { return call_; }

private:
    acceptedSetup(setupOptions options, setupInstallerCall call)
        : options_(std::move(options)), call_(std::move(call)) {}
    setupOptions options_;
    setupInstallerCall call_;
};

// What the browser asks of the updater: the version it runs (a release version), its process
// (never 0) and an installer it already downloaded (empty when none).
struct updateRequest {
    std::string currentVersion;
    std::uint64_t parentProcess = 0;
    std::string cachedInstaller;
};

using runRequest = std::variant<updateRequest, acceptedSetup>;

// A run's request as read from its role, the terms check, the window's choices and the
// arguments. The refusals keep their places in the run's order: the setup role's preconditions
// are returned before the install lock is taken; the arguments' faults (and the parser's text
// for standard error) only once it is held, so a second run is refused by the lock first.
struct requestReading {
    std::optional<Error> refusedBeforeLock;
    std::string diagnostics;
    std::optional<Error> refusedUnderLock;
    // Set exactly when neither refusal is.
    std::optional<runRequest> request;
};

// In this order, the first failure deciding:
// setup role: the terms check's error; no choices ("use the Orvo setup window to accept the terms
// and choose installation options"); the choices' validation. Then, in every role: the flags'
// parse error; positional arguments ("unexpected installer arguments"); setup with any flag
// ("the public installer does not accept update arguments"); a role neither setup nor updater
// ("unknown installer role"); updater: "-current" not a release version (versionParts' error),
// "-parent-pid" 0 ("launch Orvo updates from the browser"). `options` is not looked at outside
// the setup role.
requestReading readRunRequest(roleKind role, std::string_view termsRevision, std::string_view termsSha256,
                              const std::optional<Error>& termsError, const setupOptions* options,
                              const std::vector<std::string>& arguments);

// What the setup role does after a successful installer: confirm that the installation is there
// and record the acceptance.
struct setupCompletion {
    acceptedSetup accepted;
    // Where the installer was told to install ("/D="), and so where its result is looked for.
    std::string installFolder;
};

struct runPlan {
    // Reused instead of a download when it is the signed installer; always empty for the setup.
    std::string cachedInstaller;
    // The browser's process, waited for once the installer is staged; 0 when there is none.
    std::uint64_t parentProcess = 0;
    // Set in the setup role only: the window is shown the installer's start, its exit codes
    // 51010 to 51014 get their advice, and the installation is confirmed and recorded.
    std::optional<setupCompletion> setup;

    // The installer's whole command line for the staged file at `installerPath`.
    std::string commandLine(std::string_view installerPath) const;
    // The user's sentence for the installer's non-zero exit code.
    Error exitError(std::uint32_t exitCode) const;
};

// The version gates, in this order: setup role, a release below kSetupMinimumRelease (or no
// release version): "this setup requires a Orvo 10.9.0 or newer release with integrated
// installation options"; then the release against the baseline (the installed version, for the
// updater the greater of it and the browser's version): below it, not comparable, or equal in
// the updater role: "refusing to install an older or already-installed Orvo release". A setup
// reinstalls an equal release.
Result<runPlan> planRun(const runRequest& request, std::string_view installedVersion, const signedRelease& release);

// The last gate, right before the launch: "a newer Orvo version is already installed" when the
// version installed meanwhile is above the release; equal or older passes in both roles.
Status checkNotOvertaken(const signedRelease& release, std::string_view installedNow);

}  // namespace orvo
