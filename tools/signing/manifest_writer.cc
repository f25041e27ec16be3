/*
 * Signs a release record and writes it as manifest text. signRelease makes one signature over each
 * of the two canonical texts, manifestText lays out the record and both signatures line by line,
 * and checkAsClient feeds that text to the client's verifier and compares the result with the
 * record.
 */
#include "manifest_writer.h"

#include <string_view>

#include "base64.h"

namespace orvo::tool {
namespace {

// The value is written as it is, without quoting, so it must not contain a line break.
void appendLine(std::string& out, std::string_view key, std::string_view value) {
    out += key;
    out += ": ";
    out += value;
    out += '\n';
}

}  // namespace

Result<signedManifest> signRelease(const signatureMaker& sign, const signedRelease& record) {
    signedManifest manifest{record};
    // The canonical text is a temporary that lasts only until sign returns, so a signer must not
    // keep the span it is given.
    auto installer = sign(crypto::bytesOf(installerCanonical(record)));
    if (!installer.ok()) return installer.error();
    auto stable = sign(crypto::bytesOf(stableCanonical(record)));
    if (!stable.ok()) return stable.error();
    manifest.installerSignature = *installer;
    manifest.stableSignature = *stable;
    return manifest;
}

std::string manifestText(const signedManifest& manifest) {
    const signedRelease& r = manifest.record;
    // The order of kManifestKeys, spelt out so that each key sits beside its value.
    std::string out;
    appendLine(out, "version", r.version);
    appendLine(out, "path", r.path);
    appendLine(out, "sha512", r.sha512);
    appendLine(out, "orvoUpdateSchema", "1");
    appendLine(out, "orvoUpdateAlgorithm", "ed25519-sha512-v1");
    appendLine(out, "orvoUpdateKeyId", r.keyId);
    appendLine(out, "orvoUpdateSize", std::to_string(r.size));
    appendLine(out, "orvoUpdateSignature", encodeBase64(manifest.installerSignature));
    appendLine(out, "orvoStableSchema", "1");
    appendLine(out, "orvoStableIssuedAt", std::to_string(r.issuedAt));
    appendLine(out, "orvoStableExpiresAt", std::to_string(r.expiresAt));
    appendLine(out, "orvoStableSetupSha256", r.setupSha256);
    appendLine(out, "orvoStableUpdaterSha256", r.updaterSha256);
    appendLine(out, "orvoStableSignature", encodeBase64(manifest.stableSignature));
    return out;
}

Status checkAsClient(const std::string& text, const signedManifest& manifest, const crypto::Ed25519PublicKey& publicKey) {
    const signedRelease& expected = manifest.record;
    // The issue time stands in for the present, so the result does not depend on the clock, and a
    // window that starts later can be checked today.
    const auto verified = verifyManifest(crypto::bytesOf(text), expected.issuedAt, publicKey, expected.keyId);
    if (!verified.ok()) return verified.error();
    // A valid signature is not enough: each field read back must equal the one that was signed.
    if (*verified != expected) return fail("the client reads back a different release than was signed");
    return {};
}

}  // namespace orvo::tool
