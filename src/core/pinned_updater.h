// How an installed browser reaches the updater that the current manifest pins. The updater runs
// only when it is byte for byte the build the manifest pins, so an installation whose updater the
// publisher has since replaced (a new build, a new code-signing certificate) must fetch the
// pinned one before it can update at all. The browser links this unit; it makes every decision
// of that procedure and leaves the network and the files to the caller.
//
// The order the caller keeps:
//   1. fetch the manifest as the updater does and pass it to choosePinnedUpdater with the pinned
//      key the browser was built with, the clock and the SHA-256 of its own updater copy;
//   2. runInstalled: start that copy;
//      fetchPinned: GET `path` from the release origin into a new file beside the copy, prove it
//      with provePinnedUpdater, and only then put it in place of the copy and start it;
//   3. on any error keep the copy as it is and try again later: nothing the origin sent is
//      trusted until the manifest verified and the file proved.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "manifest.h"
#include "result.h"
#include "stream.h"

namespace orvo {

enum class updaterChoice : std::uint8_t {
    runInstalled,  // the installation's updater is the pinned one
    fetchPinned,   // another one is pinned: fetch it by its digest name and prove it first
};

struct pinnedUpdater {
    updaterChoice choice = updaterChoice::fetchPinned;
    signedRelease release;  // the verified manifest the choice was made from
    std::string sha256;     // the pinned updater's SHA-256, 64 lowercase hex digits
    std::string path;       // where the origin keeps it: pinnedExecutablePath(updater, sha256)
};

// Verifies `manifest` with the manifest's own checks (the pinned key given as the 60-character
// build constant, `nowUnixSeconds` for the validity window) and compares the updater digest it
// pins with `installedSha256`, the installation's updater copy as 64 lowercase hex digits. Errors:
// those of pinnedKey and verifyManifest unchanged, and "invalid installed updater digest" for an
// `installedSha256` of any other form (an uppercase digest would only ever mean a needless fetch).
Result<pinnedUpdater> choosePinnedUpdater(std::span<const std::uint8_t> manifest, std::string_view pinnedConstant,
                                          std::int64_t nowUnixSeconds, std::string_view installedSha256);

// Succeeds only when everything `downloaded` delivers hashes to the pinned digest; otherwise
// "the downloaded updater does not match the SHA-256 the manifest pins". A read error is returned
// unchanged.
Status provePinnedUpdater(const byteReader& downloaded, const pinnedUpdater& pinned);
Status provePinnedUpdater(std::span<const std::uint8_t> downloaded, const pinnedUpdater& pinned);

}  // namespace orvo
