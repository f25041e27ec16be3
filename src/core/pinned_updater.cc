#include "pinned_updater.h"

#include "crypto.h"
#include "installer_role.h"
#include "patterns.h"
#include "payload.h"
#include "protocol.h"

namespace orvo {
namespace {

Status matchesPin(std::string_view actualHex, const pinnedUpdater& pinned) {
    // The digest is no secret; the comparison is constant-time all the same, so that this check
    // never becomes the one place where a careless change could leak how much of a file matched.
    if (!crypto::constantTimeEqual(crypto::bytesOf(actualHex), crypto::bytesOf(pinned.sha256)))
        return fail("the downloaded updater does not match the SHA-256 the manifest pins");
    return Status::success();
}

}  // namespace

Result<pinnedUpdater> choosePinnedUpdater(std::span<const std::uint8_t> manifest, std::string_view pinnedConstant,
                                          std::int64_t nowUnixSeconds, std::string_view installedSha256) {
    if (!patterns::hexDigest().matches(installedSha256)) return fail("invalid installed updater digest");
    auto key = pinnedKey(pinnedConstant);
    if (!key.ok()) return key.error();
    auto release = verifyManifest(manifest, nowUnixSeconds, key->publicKey, key->keyId);
    if (!release.ok()) return release.error();

    pinnedUpdater pinned;
    pinned.sha256 = std::string(expectedSelfDigest(*release, roleKind::updater));
    pinned.path = pinnedExecutablePath(roleKind::updater, pinned.sha256);
    // Compared exactly as the updater's own self check compares, so that "run your own" is said
    // only of a copy that check will accept.
    pinned.choice = checkSelfDigest(installedSha256, *release, roleKind::updater).ok() ? updaterChoice::runInstalled
                                                                                         : updaterChoice::fetchPinned;
    pinned.release = std::move(release).value();
    return pinned;
}

Status provePinnedUpdater(const byteReader& downloaded, const pinnedUpdater& pinned) {
    auto actual = sha256Hex(downloaded);
    if (!actual.ok()) return actual.error();
    return matchesPin(*actual, pinned);
}

Status provePinnedUpdater(std::span<const std::uint8_t> downloaded, const pinnedUpdater& pinned) {
    return matchesPin(crypto::hexLower(crypto::sha256(downloaded)), pinned);
}

}  // namespace orvo
