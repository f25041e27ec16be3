#include "run_plan.h"

#include "command_line.h"
#include "flags.h"
#include "launch_rules.h"
#include "version.h"

namespace orvo {
namespace {

// True when `release` compared with `floor` fails or is below it.
bool belowOrInvalid(std::string_view release, std::string_view floor) {
    const auto order = compareVersions(release, floor);
    return !order.ok() || *order < 0;
}

}  // namespace

Result<acceptedSetup> acceptedSetup::accept(std::string_view termsRevision, std::string_view termsSha256,
                                            const setupOptions& options) {
    auto valid = validateSetupOptions(termsRevision, termsSha256, options);
    if (!valid) return valid.error();
    // The validated copy passes the same validation again, so the arguments cannot fail here.
    auto call = setupInstallerArguments(termsRevision, termsSha256, *valid);
    if (!call) return call.error();
    return acceptedSetup(std::move(valid.value()), std::move(call.value()));
}

requestReading readRunRequest(roleKind role, std::string_view termsRevision, std::string_view termsSha256,
                              const std::optional<Error>& termsError, const setupOptions* options,
                              const std::vector<std::string>& arguments) {
    requestReading reading;
    const auto refuseBeforeLock = [&reading](Error error) {
        reading.refusedBeforeLock = std::move(error);
        return std::move(reading);
    };
    const auto refuseUnderLock = [&reading](Error error) {
        reading.refusedUnderLock = std::move(error);
        return std::move(reading);
    };

    std::optional<acceptedSetup> accepted;
    if (role == roleKind::setup) {
        if (termsError) return refuseBeforeLock(*termsError);
        if (!options) return refuseBeforeLock(errorOf(errorKind::noSetupChoices));
        auto checked = acceptedSetup::accept(termsRevision, termsSha256, *options);
        if (!checked) return refuseBeforeLock(checked.error());
        accepted.emplace(std::move(checked.value()));
    }

    auto parsed = parseUpdaterFlags(arguments, reading.diagnostics);
    if (!parsed) return refuseUnderLock(parsed.error());
    const updaterFlags& flags = *parsed;
    if (!flags.positional.empty()) return refuseUnderLock(errorOf(errorKind::unexpectedArguments));
    if (role == roleKind::setup) {
        if (flags.anyFlagGiven) return refuseUnderLock(errorOf(errorKind::setupGivenFlags));
        reading.request.emplace(std::move(*accepted));
        return reading;
    }
    if (role != roleKind::updater) return refuseUnderLock(errorOf(errorKind::unknownRole));
    if (auto current = versionParts(flags.current); !current) return refuseUnderLock(current.error());
    if (flags.parentPid == 0) return refuseUnderLock(errorOf(errorKind::notFromBrowser));
    reading.request.emplace(updateRequest{flags.current, flags.parentPid, flags.payload});
    return reading;
}

std::string runPlan::commandLine(std::string_view installerPath) const {
    if (setup) return setupCommandLine(installerPath, setup->accepted.installerCall().arguments);
    return updaterCommandLine(installerPath);
}

Error runPlan::exitError(std::uint32_t exitCode) const { return installerExitError(exitCode, !setup); }

Result<runPlan> planRun(const runRequest& request, std::string_view installedVersion, const signedRelease& release) {
    const auto* setup = std::get_if<acceptedSetup>(&request);
    const auto* update = std::get_if<updateRequest>(&request);

    std::string_view baseline = installedVersion;
    if (update) {
        // The request holds a release version; an installed one that is not compares as below.
        const auto order = compareVersions(update->currentVersion, installedVersion);
        if (order.ok() && *order == 1) baseline = update->currentVersion;
    }

    if (setup && belowOrInvalid(release.version, kSetupMinimumRelease))
        return errorOf(errorKind::setupNeedsNewerRelease, {kSetupMinimumRelease});
    const auto order = compareVersions(release.version, baseline);
    if (!order.ok() || *order < 0 || (*order == 0 && update))
        return errorOf(errorKind::notNewer);

    runPlan plan;
    if (update) {
        plan.cachedInstaller = update->cachedInstaller;
        plan.parentProcess = update->parentProcess;
    } else {
        plan.setup = setupCompletion{*setup, setup->installerCall().installFolder};
    }
    return plan;
}

Status checkNotOvertaken(const signedRelease& release, std::string_view installedNow) {
    if (const auto order = compareVersions(release.version, installedNow); order.ok() && *order < 0)
        return errorOf(errorKind::overtaken);
    return {};
}

}  // namespace orvo
