// Fetching the signed release manifest from the release origin and proving it.
#pragma once

#include "http_client.h"
#include "manifest.h"
#include "result.h"
#include "time_stamp.h"

namespace orvo::win {

// Requests "/download/latest.yml?orvo_verify=<now in ns>", reads at most 65,537 bytes of the body
// (one more than a manifest may hold, so an oversized one fails the length check instead of being
// cut to fit), and returns what verifyManifest gives for them under `pinnedKeyText` (the pinned
// key's base64 text), at the time `clock` gives after the body was read; the request's time stamp
// is `clock` too. Errors of the request, the read and the pinned key pass unchanged; the body is
// closed on every way out.
Result<signedRelease> getManifest(const httpClient& client, std::string_view pinnedKeyText, const wallClock& clock);

}  // namespace orvo::win
