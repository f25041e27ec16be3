// Signing one release manifest, for the sign command and for release and renew, which hand over
// the executables as the exact bytes they verified, so that what the manifest pins cannot be
// swapped on disk between the check and the signature.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "manifest.h"
#include "publisher_key.h"
#include "result.h"
#include "tool_context.h"

namespace orvo::tool {

// One executable of the release: read from `path` when `bytes` is empty; `path` names it in
// messages either way.
struct signedExecutable {
    std::string path;
    std::optional<std::string> bytes;
};

struct signRequest {
    keyLocation key;
    std::string installer;
    signedExecutable setup;
    signedExecutable updater;
    std::string version;
    std::optional<std::int64_t> issuedAt;
    std::optional<std::int64_t> expiresAt;
    std::optional<std::int64_t> validDays;
    bool allowUnsigned = false;
    bool allowUntimestamped = false;
    bool uncheckedExecutables = false;
};

struct signResult {
    std::string manifest;  // the document, as the clients read it
    signedRelease release;
    std::vector<std::string> warnings;  // whole sentences, without a prefix
};

// The manifest for the request, once every check of sign holds and the clients' own check
// accepts it.
Result<signResult> signManifest(const toolContext& context, const signRequest& request);

}  // namespace orvo::tool
