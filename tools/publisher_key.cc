/*
 * Builds the publisher's key record from an Ed25519 seed, either given directly or parsed from a
 * private key file, deriving the public key, then the pinned constant, then the key identifier,
 * and stopping at the first step that fails.
 */
#include "publisher_key.h"

#include "arguments.h"
#include "local_files.h"
#include "manifest.h"
#include "private_key_pem.h"

namespace orvo::tool {
namespace {

// A PEM Ed25519 key is 119 bytes; anything much larger is some other file given by mistake.
constexpr std::size_t kMaxKeyFileBytes = 4096;
constexpr std::string_view kWhat = "private key file";

}  // namespace

Result<publisherKey> publisherKeyFor(const crypto::Ed25519Seed& seed) {
    publisherKey key{seed};
    auto publicKey = crypto::ed25519PublicKey(seed);
    if (!publicKey.ok()) return publicKey.error();
    key.publicKey = *publicKey;
    key.pinnedConstant = pinnedConstantFor(key.publicKey);
    auto pinned = pinnedKey(key.pinnedConstant);
    if (!pinned.ok()) return pinned.error();
    key.keyId = pinned->keyId;
    return key;
}

Result<publisherKey> loadPublisherKey(const std::string& path) {
    // One byte over the limit is requested so that the size shows an oversized file: 4096 bytes go
    // on to the parser, while 4097 are refused below.
    auto text = readAtMost(kWhat, path, kMaxKeyFileBytes + 1);
    if (!text.ok()) return text.error();
    const std::string name = std::string(kWhat) + " " + quoteForMessage(path);
    if (text->size() > kMaxKeyFileBytes) return fail(name + " is too large to be a private key");
    auto seed = parsePrivateKeyPem(*text);
    if (!seed.ok()) return fail("cannot use " + name + ": " + seed.error().message);
    return publisherKeyFor(*seed);
}

}  // namespace orvo::tool
