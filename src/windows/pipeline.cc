#include "pipeline.h"

#include "free_space.h"
#include "http_client.h"
#include "install_lock.h"
#include "launch.h"
#include "local_folders.h"
#include "manifest_fetch.h"
#include "message.h"
#include "receipt_writer.h"
#include "registry.h"
#include "run_plan.h"
#include "staging.h"
#include "status_texts.h"
#include "startup.h"
#include "utf.h"

namespace orvo::win {

Status runPipeline(const runContext& context, const setupOptions* options) {
    const embeddedTermsState& terms = context.terms;
    const progressSink& progress = context.progress;

    // Read once, before the lock, the network and the disk; the setup role's preconditions refuse
    // here, the arguments' faults once the lock is held.
    requestReading reading =
        readRunRequest(context.role, terms.revision, terms.sha256, terms.error, options, context.arguments);
    if (reading.refusedBeforeLock) return *reading.refusedBeforeLock;

    // Clean-up A: the lock is released last, after the staging folder is gone.
    auto acquired = acquireInstallMutex();
    if (!acquired.ok()) return acquired.error();
    const uniqueHandle installLock = std::move(acquired.value());
    // Read once, for the sweep and the staging folder further down. Without it there is nothing
    // to sweep, and the run fails where it needs the staging root.
    const Result<std::wstring> cache = localAppData();
    if (cache.ok()) sweepStagingRoot(stagingRoot(*cache));

    if (!reading.diagnostics.empty()) writeStandardErrorText(reading.diagnostics);
    if (reading.refusedUnderLock) return *reading.refusedUnderLock;
    const runRequest& request = *reading.request;

    progress.status(kCheckingReleaseStatus, 0);
    Result<httpClient> opened = httpClient::open(context.role, context.server);
    if (!opened.ok()) return opened.error();
    const httpClient& client = *opened;
    auto fetched = getManifest(client, context.pinnedKey, context.clock);
    if (!fetched.ok()) return fetched.error();
    const signedRelease& release = *fetched;
    if (auto self = checkSelf(release, context.role); !self.ok()) return self;

    const Result<runPlan> planned = planRun(request, installedVersion(), release);
    if (!planned.ok()) return planned.error();
    const runPlan& plan = *planned;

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

    if (auto staged = stage(client, plan.cachedInstaller, stagedPath, release, progress); !staged.ok()) return staged;
    if (plan.parentProcess != 0) {
        if (auto waited = waitForParent(plan.parentProcess); !waited.ok()) return waited;
    }
    if (auto current = checkNotOvertaken(release, installedVersion()); !current.ok()) return current;

    progress.status(kVerifyingInstallerStatus, 100);
    if (auto launched = launchVerified(plan, stagedPath, release, client.settings().origin, progress, context.clock);
        !launched.ok())
        return launched;

    if (plan.setup) {
        const acceptedSetup& accepted = plan.setup->accepted;
        const Status receipt = writeSetupAcceptanceReceipt(receiptFolder(*cache), accepted.termsRevision(),
                                                           accepted.termsSha256(), release.version,
                                                           accepted.options(), context.clock());
        if (!receipt.ok())
            progress.notice("Orvo was installed, but the local terms receipt could not be saved. " +
                            receipt.error().message);
    }
    return {};
}

}  // namespace orvo::win
