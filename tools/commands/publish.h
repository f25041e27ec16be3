// Publishing one release into an origin's folder, for the publish command and for release, which
// fills the edges between the installer and the manifest.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "installer_role.h"

#include "manifest.h"
#include "outcome.h"
#include "result.h"
#include "tool_context.h"

namespace orvo::tool {

// A signed setup or updater that the manifest pins, as the exact bytes that were verified (read
// once from a handle), so that nothing between the check and the write can swap them.
struct publishedExecutable {
    roleKind role = roleKind::unknown;
    std::string bytes;
};

// A manifest is valid for at most 90 days, so asking for more validity can never be met; the
// bound also keeps the hours' seconds far from overflow.
inline constexpr std::int64_t kMaxMinValidHours = kMaxValiditySpan / 3600;
inline constexpr std::int64_t kDefaultLockWaitSeconds = 600;
inline constexpr std::int64_t kMaxLockWaitSeconds = 86400;

struct publishRequest {
    std::string root;
    std::string pinned;  // base64, as the executables carry it
    std::string manifest;
    std::string installer;
    bool allowRollback = false;
    bool allowKeyChange = false;
    std::int64_t minValidHours = 24;  // 0 to kMaxMinValidHours
    // Written to download/ under pinnedExecutableName before the manifest; each must be what
    // the manifest pins for its role. Empty: only the installer and the manifest.
    std::vector<publishedExecutable> executables;
    // How long to wait for the root's lock that another run of the publisher holds.
    std::int64_t lockWaitSeconds = kDefaultLockWaitSeconds;  // 0 to kMaxLockWaitSeconds
    bool dryRun = false;  // every check, nothing written
};

struct publishHooks {
    // Runs with the installer in place and proved, before the manifest is replaced; an error stops
    // the run there, with the old manifest still served. Not called when the manifest served is
    // already this one, nor on a dry run.
    std::function<Status(const signedRelease&)> beforeManifest;
    // Runs right after each step has finished and its line is out: "checks" (the release served
    // judged), "installer" and "executables" (proved in place; the latter only when there are
    // any) and "manifest" (replaced, found identical, or not replaced on a dry run). A caller
    // that stops or ends the process here leaves the origin as a run cut off there would.
    std::function<void(std::string_view step)> afterStep;
};

enum class publication { published, alreadyPublished, dryRun };

// Each step's line goes to standard output as it finishes. The root is locked for the whole run
// through a file only the publisher can open: a second run into the same root waits for at most
// lockWaitSeconds, and says which process holds it.
Result<publication> publishRelease(const toolContext& context, const publishRequest& request, const publishHooks& hooks = {});

// The publish command (runPublish) with `hooks`, for a caller that watches its steps.
outcome runPublish(const toolContext& context, std::span<const std::string> args, const publishHooks& hooks);

}  // namespace orvo::tool
