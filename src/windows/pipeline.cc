#include "pipeline.h"

#include <optional>

#include "flags.h"
#include "free_space.h"
#include "http_client.h"
#include "install_lock.h"
#include "launch.h"
#include "local_folders.h"
#include "manifest_fetch.h"
#include "message.h"
#include "receipt_writer.h"
#include "registry.h"
#include "setup_options.h"
#include "staging.h"
#include "status_texts.h"
#include "startup.h"
#include "utf.h"
#include "version.h"

namespace orvo::win {
namespace {

// The lowest release the setup window installs: older ones cannot take its options.
constexpr std::string_view kSetupMinimumRelease = "10.9.0";

// True when `release` compared with `floor` fails or is below it.
bool belowOrInvalid(std::string_view release, std::string_view floor) {
    const auto order = compareVersions(release, floor);
    return !order.ok() || *order < 0;
}

}  // namespace

Status runWithOptions(const setupOptions* options) { return runPipeline(buildRunContext(), options); }

Status runPipeline(const runContext& context, const setupOptions* options) {
    const bool setupRole = context.role == roleKind::setup;
    const bool updater = context.role == roleKind::updater;
    const embeddedTermsState& terms = context.terms;
    const progressSink& progress = context.progress;

    // The setup role's preconditions come before the lock, the network and the disk.
    std::optional<setupOptions> validated;
    if (setupRole) {
        if (terms.error) return *terms.error;
        if (!options) return fail("use the Orvo setup window to accept the terms and choose installation options");
        auto checked = validateSetupOptions(terms.revision, terms.sha256, *options);
        if (!checked.ok()) return checked.error();
        validated = std::move(checked.value());
    }
    const setupOptions* optionsInUse = validated ? &*validated : options;

    // Clean-up A: the lock is released last, after the staging folder is gone.
    auto acquired = acquireInstallMutex();
    if (!acquired.ok()) return acquired.error();
    const uniqueHandle installLock = std::move(acquired.value());
    // Read once, for the sweep and the staging folder further down. Without it there is nothing
    // to sweep, and the run fails where it needs the staging root.
    const Result<std::wstring> cache = localAppData();
    if (cache.ok()) sweepStagingRoot(stagingRoot(*cache));

    std::string diagnostics;
    auto parsed = parseUpdaterFlags(context.arguments, diagnostics);
    if (!diagnostics.empty()) writeStandardErrorText(diagnostics);
    if (!parsed.ok()) return parsed.error();
    const updaterFlags& flags = *parsed;
    if (!flags.positional.empty()) return fail("unexpected installer arguments");
    if (setupRole && flags.anyFlagGiven) return fail("the public installer does not accept update arguments");
    if (!setupRole && !updater) return fail("unknown installer role");

    const std::string installed = installedVersion();
    std::string baseline = installed;
    if (updater) {
        if (auto current = versionParts(flags.current); !current.ok()) return current.error();
        if (flags.parentPid == 0) return fail("launch Orvo updates from the browser");
        const auto order = compareVersions(flags.current, installed);
        if (order.ok() && *order == 1) baseline = flags.current;
    }

    progress.status(kCheckingReleaseStatus, 0);
    const httpClient client(context.role, context.server);
    auto fetched = getManifest(client, context.pinnedKey, context.clock);
    if (!fetched.ok()) return fetched.error();
    const signedRelease& release = *fetched;
    if (auto self = checkSelf(release, context.role); !self.ok()) return self;

    if (setupRole && belowOrInvalid(release.version, kSetupMinimumRelease))
        return fail("this setup requires a Orvo 10.9.0 or newer release with integrated installation options");
    {
        const auto order = compareVersions(release.version, baseline);
        if (!order.ok() || *order < 0 || (*order == 0 && updater))
            return fail("refusing to install an older or already-installed Orvo release");
    }

    if (!cache.ok()) return cache.error();
    const std::wstring root = stagingRoot(*cache);
    if (auto created = createFolders(root); !created.ok()) return created;
    // Before anything of this run is written: a download that cannot fit fails at once.
    if (auto room = checkRoomForInstaller(root, static_cast<std::uint64_t>(release.size)); !room.ok()) return room;
    auto made = createRunStagingFolder(root);
    if (!made.ok()) return made.error();
    runStagingFolder runFolder = std::move(made.value());
    // Clean-up B: this run's folder goes with everything in it, before the lock is released.
    const scopeExit removeRunFolder([&runFolder] { removeRunStagingFolder(runFolder); });
    const std::wstring stagedPath = runFolder.path + L"\\" + wide(release.path);

    if (auto staged = stage(client, setupRole ? std::string() : flags.payload, stagedPath, release, progress);
        !staged.ok())
        return staged;
    if (updater) {
        if (auto waited = waitForParent(flags.parentPid); !waited.ok()) return waited;
    }
    if (const auto order = compareVersions(release.version, installedVersion()); order.ok() && *order < 0)
        return fail("a newer Orvo version is already installed");

    progress.status(kVerifyingInstallerStatus, 100);
    if (auto launched = launchVerified(stagedPath, updater, optionsInUse, release, client.settings.origin, terms,
                                       progress, context.clock);
        !launched.ok())
        return launched;

    if (setupRole) {
        const Status receipt = writeSetupAcceptanceReceipt(receiptFolder(*cache), terms.revision, terms.sha256,
                                                           release.version, *validated, context.clock());
        if (!receipt.ok())
            progress.notice("Orvo was installed, but the local terms receipt could not be saved. " +
                            receipt.error().message);
    }
    return {};
}

}  // namespace orvo::win
