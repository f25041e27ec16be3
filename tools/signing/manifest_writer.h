// The publisher's half of the manifest: signing a release record and writing the fourteen keys.
// Checking is never done here; the client's own verifyManifest judges what this writes.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "crypto.h"
#include "manifest.h"
#include "result.h"

namespace orvo::tool {

struct signedManifest {
    signedRelease record;
    crypto::Ed25519Signature installerSignature{};
    crypto::Ed25519Signature stableSignature{};
};

// Makes one plain Ed25519 signature of a message.
using signatureMaker = std::function<Result<crypto::Ed25519Signature>(std::span<const std::uint8_t>)>;

// Signs both canonical texts of `record` as it stands; `record.keyId` must already name the key.
Result<signedManifest> signRelease(const signatureMaker& sign, const signedRelease& record);

// One "key: value" line per recognised key, in the publisher's order, LF line ends.
std::string manifestText(const signedManifest& manifest);

// Runs the client's verifyManifest at the moment of issue and requires it to give back exactly
// the record that was signed; a refusal carries the client's message.
Status checkAsClient(const std::string& text, const signedManifest& manifest, const crypto::Ed25519PublicKey& publicKey);

}  // namespace orvo::tool
