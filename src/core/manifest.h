// The signed release manifest: its line format, the fourteen keys, both signed texts and the
// pinned publisher key. Nothing about a release is trusted unless verifyManifest produced it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "crypto.h"
#include "result.h"

namespace orvo {

inline constexpr std::size_t kMaxManifestBytes = 65536;
inline constexpr std::int64_t kMinInstallerSize = 1048576;
inline constexpr std::int64_t kMaxInstallerSize = 1073741824;
inline constexpr std::int64_t kMaxValiditySpan = 7776000;      // 90 days
inline constexpr std::int64_t kIssuedAtTolerance = 300;        // clock skew allowed for issuedAt
// The client version it sends and the lowest release it accepts are the same text.
inline constexpr std::string_view kSecurityBaseline = "10.8.6";

struct signedRelease {
    std::string version;
    std::string path;
    std::string sha512;
    std::string keyId;
    std::string setupSha256;
    std::string updaterSha256;
    std::int64_t size = 0;
    std::int64_t issuedAt = 0;
    std::int64_t expiresAt = 0;
    friend bool operator==(const signedRelease&, const signedRelease&) = default;
};

// The installer's file name for a release version: "Orvo-Browser-<version>-Setup.exe". A manifest
// whose path is anything else is refused, and the publisher's tool names what it signs this way.
std::string releaseFileName(std::string_view version);

struct pinnedPublicKey {
    crypto::Ed25519PublicKey publicKey{};
    std::string keyId;  // first 32 lowercase hex digits of SHA-256 over the whole DER encoding
};

// Decodes the 60-character base64 constant and parses it as a DER SubjectPublicKeyInfo.
// Decoding and DER errors carry the decoder's own wording; a key of another algorithm gives
// "invalid pinned Orvo key".
Result<pinnedPublicKey> pinnedKey(std::string_view pinnedConstant);

// The DER SubjectPublicKeyInfo (RFC 8410) of a raw Ed25519 public key, as base64: what a
// publisher pins at build time.
std::string pinnedConstantFor(const crypto::Ed25519PublicKey& publicKey);

// The two texts the publisher signs; `record` fields are used exactly as stored.
std::string installerCanonical(const signedRelease& record);
std::string stableCanonical(const signedRelease& record);

// Parses and checks a manifest document in the fixed order of checks; `nowUnixSeconds` is the
// caller's current time. On error the message is the one of the first failing check.
Result<signedRelease> verifyManifest(std::span<const std::uint8_t> document, std::int64_t nowUnixSeconds,
                                     const crypto::Ed25519PublicKey& publicKey, std::string_view keyId);

// The fourteen recognised keys, in the order a publisher writes them.
inline constexpr std::string_view kManifestKeys[14] = {
    "version",           "path",
    "sha512",            "orvoUpdateSchema",
    "orvoUpdateAlgorithm", "orvoUpdateKeyId",
    "orvoUpdateSize",    "orvoUpdateSignature",
    "orvoStableSchema",  "orvoStableIssuedAt",
    "orvoStableExpiresAt", "orvoStableSetupSha256",
    "orvoStableUpdaterSha256", "orvoStableSignature"};

}  // namespace orvo
