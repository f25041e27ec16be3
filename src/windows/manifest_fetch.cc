#include "manifest_fetch.h"

#include <cstdint>
#include <vector>

#include "protocol.h"
#include "role.h"
#include "time_stamp.h"

namespace orvo::win {

Result<signedRelease> getManifest(const httpClient& client) {
    auto response = request(client, manifestPath(nowTimeStamp().unixNanoseconds));
    if (!response.ok()) return response.error();
    // The response closes its body when it goes out of scope, on every way out.

    std::vector<std::uint8_t> document(kMaxManifestBytes + 1);
    std::size_t filled = 0;
    while (filled < document.size()) {
        const auto n = readBody(*response, std::span<std::uint8_t>(document).subspan(filled));
        if (!n.ok()) return n.error();
        if (*n == 0) break;
        filled += *n;
    }
    document.resize(filled);

    const auto key = pinnedKey(pinnedKeyConstant);
    if (!key.ok()) return key.error();
    // The validity window is judged at the time the document was complete.
    const std::int64_t nowSeconds = nowTimeStamp().unixNanoseconds / 1'000'000'000;
    return verifyManifest(document, nowSeconds, key->publicKey, key->keyId);
}

}  // namespace orvo::win
