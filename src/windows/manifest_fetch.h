// Fetching the signed release manifest from the release origin and proving it.
#pragma once

#include "http_client.h"
#include "manifest.h"
#include "result.h"

namespace orvo::win {

// Requests "/download/latest.yml?orvo_verify=<now in ns>", reads at most 65,537 bytes of the body
// (one more than a manifest may hold, so an oversized one fails the length check instead of being
// cut to fit), and returns what verifyManifest gives for them under the pinned key, at the time
// taken after the body was read. Errors of the request, the read and the pinned key pass
// unchanged; the body is closed on every way out.
Result<signedRelease> getManifest(const httpClient& client);

}  // namespace orvo::win
