// Whether a release server response may be used, decided from its status, its headers and, for
// the setup's manifest request, a short body. Both the Windows client and the publisher's origin
// check fill a responseHead from what they received and take clientVerdict's word for it, so the
// origin check passes exactly what the clients accept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "installer_role.h"
#include "result.h"

namespace orvo {

// The first value of each header; std::nullopt when the header is absent.
struct responseHead {
    int status = 0;
    std::optional<std::string> contentEncoding;
    std::optional<std::string> contentRange;
    std::int64_t contentLength = -1;  // -1: not declared
    std::optional<std::string> setupGeneration;  // X-Orvo-Setup-Generation
    std::optional<std::string> location;
};

// The length a response declares for its body, as both clients fill responseHead.contentLength:
// the Content-Length value when it is one to 18 decimal digits and nothing else, and no
// Transfer-Encoding (or an empty one) came with it: a chunked body's length is what its chunks
// declare. -1 (not declared) otherwise, a missing header included.
std::int64_t declaredContentLength(std::optional<std::string_view> contentLength,
                                   std::optional<std::string_view> transferEncoding);

// Accepts a body that is neither compressed nor partial:
//   Content-Encoding absent, empty or exactly "identity", whatever the status, else
//     "unexpected content encoding";
//   status 200;
//   status 206 whose Content-Range is "bytes 0-<last>/<total>" with both numbers base-10 signed
//     64-bit (one leading + or - and leading zeros allowed), total > 0, last = total - 1 and a
//     declared length equal to total. A range that does not start with "bytes 0-" or whose numbers
//     fail is "incomplete HTTP 206 response"; a rest after "bytes 0-" that does not split at "/" into
//     exactly two pieces is "invalid HTTP 206 range".
// Every other status is "Orvo release server returned HTTP <status>".
Status completeResponse(const responseHead& head);

// The setup role reads publication states only on manifest requests: paths that begin with
// "/download/latest.yml?" (bytes compared exactly).
bool isManifestRequestPath(std::string_view path);

// For a status 200 manifest response in the setup role: X-Orvo-Setup-Generation must be exactly
// "3", else "the release server did not confirm the integrated Orvo setup generation".
Status checkSetupGeneration(const responseHead& head);

// The most body bytes read for a publication state.
inline constexpr std::size_t kPublicationBodyLimit = 4096;

// For a manifest response with any status but 200 in the setup role. `bodyPrefix` is what was
// read of the body, at most kPublicationBodyLimit bytes; `bodyLongerThanLimit` says more followed
// (a prefix longer than the limit counts the same).
//
// The body must be one JSON value (white space around it allowed) whose top-level object has a
// member named "code" in any ASCII letter case; of several such members the last text one counts,
// null ones are skipped, and one of any other type makes the code empty. Invalid JSON, trailing
// bytes, a body over the limit or no such member also leave it empty; no decoding error is
// reported. Reading is lenient where a decoder that skips what it does not need is: text that is
// not valid UTF-8 and escaped lone surrogates read as U+FFFD, and numbers are never converted, so
// a member with such content (or a number out of any range) leaves the code readable. The code
// "setup_migration_pending" gives
//   "the new Orvo setup is waiting for the publisher to finish publishing this release; please try
//    again after the release is complete"
// and "setup_generation_retired" gives
//   "this setup has been replaced; download the current Orvo installer from " + releaseOrigin.
// Any other code is success: the caller goes on with completeResponse.
Status publicationStateError(std::string_view bodyPrefix, bool bodyLongerThanLimit,
                             std::string_view releaseOrigin);

// The start of a body as read for a publication state: at least the first kPublicationBodyLimit
// bytes where the body has them (more count as a body over the limit), and whether the body went
// on after what was read.
struct bodyStart {
    std::string bytes;
    bool cutShort = false;
};

// The clients' verdict on the response to GET origin + path made in `role`, in this order:
//   1. a 301, 302, 303, 307 or 308 with a non-empty Location is refused with
//      "GET <target>: unexpected redirect from Orvo release origin", the target resolved against
//      the request URL and made safe for a message (serverTextForMessage); without Location the
//      status goes on like any other;
//   2. in the setup role, on a manifest request path: a 200 must confirm the setup generation
//      (checkSetupGeneration); any other status has its body's start read, through
//      `readBodyStart`, for a publication state (publicationStateError);
//   3. completeResponse.
// `readBodyStart` is called at most once, and only in step 2, so a body the caller goes on to
// read is untouched whenever the response can be accepted.
Status clientVerdict(const responseHead& head, roleKind role, std::string_view origin, std::string_view path,
                     const std::function<bodyStart()>& readBodyStart);

}  // namespace orvo
