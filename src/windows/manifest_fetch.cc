#include "manifest_fetch.h"

#include <cstdint>
#include <vector>

#include "protocol.h"

namespace orvo::win {

Result<signedRelease> getManifest(const httpClient& client, std::string_view pinnedKeyText, const wallClock& clock) {
    auto response = request(client, manifestPath(clock().unixNanoseconds));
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

    const auto key = pinnedKey(pinnedKeyText);
    if (!key.ok()) return key.error();
    // The validity window is judged at the time the document was complete.
    return verifyManifest(document, unixSeconds(clock()), key->publicKey, key->keyId);
}

}  // namespace orvo::win
