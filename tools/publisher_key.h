// The publisher's signing key with everything the clients derive from it: the pinned constant
// built into them and the key identifier every manifest must carry.
#pragma once

#include <string>

#include "crypto.h"
#include "result.h"

namespace orvo::tool {

struct publisherKey {
    crypto::Ed25519Seed seed{};
    crypto::Ed25519PublicKey publicKey{};
    std::string pinnedConstant;  // base64 of the DER SubjectPublicKeyInfo
    std::string keyId;           // as the clients compute it from the pinned constant
};

// The key identifier comes from the clients' own pinnedKey, so it cannot drift from theirs.
Result<publisherKey> publisherKeyFor(const crypto::Ed25519Seed& seed);

// Reads and parses a private key file written by keygen (or any tool that writes the same form).
Result<publisherKey> loadPublisherKey(const std::string& path);

}  // namespace orvo::tool
