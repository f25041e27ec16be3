// Putting the verified release's installer into the run's staging folder, and proving the
// running executable against the release.
#pragma once

#include <string>

#include "http_client.h"
#include "manifest.h"
#include "result.h"

namespace orvo::win {

// SHA-256 of the whole file as 64 lowercase hex digits.
Result<std::string> fileSHA256(const std::wstring& path);

// None when the running executable is the build the release pins for this program's role.
Status checkSelf(const signedRelease& release);

// Leaves the complete installer at `stagedPath` (which must not exist yet): a cached payload
// is reused only when it is a regular file of exactly the signed size and digest; otherwise the
// installer is downloaded with progress. A downloaded installer's digest is proved at launch,
// on the locked file. A partly written file is left for the caller's folder clean-up.
Status stage(const httpClient& client, const std::string& cachedPayload, const std::wstring& stagedPath,
             const signedRelease& release);

}  // namespace orvo::win
