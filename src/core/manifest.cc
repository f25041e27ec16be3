/*
 * Checks a release manifest and hands back its fields only after every check has passed.
 * verifyManifest splits the document into recognised keys, checks the form of the values, then the
 * validity window, and rebuilds the two signed texts from the stored fields to test both
 * signatures. The lowest accepted version comes last. The caller supplies the public key and its
 * identifier, which pinnedKey derives from a base64 constant such as pinnedConstantFor writes.
 * Changing either canonical text invalidates signatures already made over it.
 */
#include "manifest.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "base64.h"
#include "der.h"
#include "patterns.h"
#include "text.h"
#include "version.h"

namespace orvo {
namespace {

// 1.3.101.112 (id-Ed25519, RFC 8410), as the OBJECT IDENTIFIER's content octets.
constexpr std::array<std::uint8_t, 3> kEd25519Oid = {0x2B, 0x65, 0x70};
// SEQUENCE { SEQUENCE { id-Ed25519 }, BIT STRING (33 bytes, no unused bits) }; the key follows.
constexpr std::array<std::uint8_t, 12> kEd25519SpkiHeader = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03,
                                                             0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};

// Digits only, no sign, no leading zero, within int64: the one written form of the value.
std::optional<std::int64_t> canonicalInteger(std::string_view text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [next, ec] = std::from_chars(text.data(), end, value, 10);
    // from_chars accepts a minus sign, leading zeros and trailing text, so the value is written
    // back and compared: "007" reads as 7 and prints as "7", "-0" prints as "0", and both are
    // refused.
    if (ec != std::errc() || next != end || value < 0 || std::to_string(value) != text) return std::nullopt;
    return value;
}

// Matches the key byte for byte. An unknown key gives the table's size, which must not be used as
// an index.
std::size_t keyIndex(std::string_view key) {
    return static_cast<std::size_t>(std::find(std::begin(kManifestKeys), std::end(kManifestKeys), key) -
                                    std::begin(kManifestKeys));
}

bool signatureHolds(std::string_view encoded, std::string_view signedText, const crypto::Ed25519PublicKey& key) {
    const auto bytes = decodeFixed(encoded, 64);
    // A signature that does not decode to 64 bytes counts as one that does not hold, and the copy
    // below relies on that length.
    if (!bytes.ok()) return false;
    crypto::Ed25519Signature signature{};
    std::copy(bytes->begin(), bytes->end(), signature.begin());
    return crypto::ed25519Verify(key, crypto::bytesOf(signedText), signature);
}

}  // namespace

std::string releaseFileName(std::string_view version) {
    return "Orvo-Browser-" + std::string(version) + "-Setup.exe";
}

Result<pinnedPublicKey> pinnedKey(std::string_view pinnedConstant) {
    const auto bytes = decodeBase64(pinnedConstant);
    if (!bytes.ok()) return bytes.error();
    const auto info = der::parseSubjectPublicKeyInfo(*bytes);
    if (!info.ok()) return info.error();
    // RFC 8410 forbids parameters for Ed25519; a key that carries them is not one we issued.
    if (!std::ranges::equal(info->algorithm, kEd25519Oid) || info->hasParameters ||
        info->publicKey.size() != crypto::Ed25519PublicKey{}.size())
        return errorOf(errorKind::invalidPinnedKey);
    pinnedPublicKey out;
    std::copy(info->publicKey.begin(), info->publicKey.end(), out.publicKey.begin());
    // The identifier names the whole encoding, so a different algorithm header is a different key.
    out.keyId = crypto::hexLower(crypto::sha256(*bytes)).substr(0, 32);
    return out;
}

std::string pinnedConstantFor(const crypto::Ed25519PublicKey& publicKey) {
    // 12 header bytes and 32 key bytes make 44, which base64 writes as 60 characters.
    std::vector<std::uint8_t> der(kEd25519SpkiHeader.begin(), kEd25519SpkiHeader.end());
    der.insert(der.end(), publicKey.begin(), publicKey.end());
    return encodeBase64(der);
}

std::string installerCanonical(const signedRelease& record) {
    return "orvo-update-v1\nversion=" + record.version + "\npath=" + record.path + "\nsha512=" + record.sha512 +
           "\nsize=" + std::to_string(record.size) + "\n";
}

// Differs from the installer text in its first line, so a signature over one cannot pass for the
// other. Only this text covers the dates and the two SHA-256 values.
std::string stableCanonical(const signedRelease& record) {
    return "orvo-stable-windows-v1\nversion=" + record.version + "\npath=" + record.path +
           "\nsha512=" + record.sha512 + "\nsize=" + std::to_string(record.size) +
           "\nissuedAt=" + std::to_string(record.issuedAt) + "\nexpiresAt=" + std::to_string(record.expiresAt) +
           "\nsetupSha256=" + record.setupSha256 + "\nupdaterSha256=" + record.updaterSha256 + "\n";
}

Result<signedRelease> verifyManifest(std::span<const std::uint8_t> document, std::int64_t nowUnixSeconds,
                                     const crypto::Ed25519PublicKey& publicKey, std::string_view keyId) {
    if (document.empty() || document.size() > kMaxManifestBytes ||
        std::ranges::find(document, std::uint8_t{0}) != document.end())
        return errorOf(errorKind::manifestLength);

    const std::string_view text(reinterpret_cast<const char*>(document.data()), document.size());
    std::array<std::optional<std::string_view>, std::size(kManifestKeys)> values;
    // With <= a final line feed yields one more, empty line, which is skipped; without one, the
    // end of the text closes the last line and start moves past it.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t lineFeed = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, lineFeed - start);
        start = lineFeed + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Indented lines are skipped, so a key nested under another entry is never taken for a
        // top-level one.
        if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::size_t index = keyIndex(line.substr(0, colon));
        if (index == values.size()) continue;
        // Refused while reading, so that two values can never be reconciled later.
        if (values[index]) return errorOf(errorKind::duplicateField);
        values[index] = text::trimUnicodeSpace(line.substr(colon + 1));
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        // An empty value counts as missing, and the first gap in kManifestKeys order is named,
        // whatever the order in the document.
        if (!values[i] || values[i]->empty()) return errorOf(errorKind::missingField, {kManifestKeys[i]});
    }
    const auto value = [&](std::string_view key) { return *values[keyIndex(key)]; };

    signedRelease record;
    record.version = value("version");
    if (!versionParts(record.version).ok()) return errorOf(errorKind::invalidVersion);

    record.path = value("path");
    record.keyId = value("orvoUpdateKeyId");
    if (record.path != releaseFileName(record.version) || value("orvoUpdateSchema") != "1" ||
        value("orvoStableSchema") != "1" || value("orvoUpdateAlgorithm") != "ed25519-sha512-v1" ||
        record.keyId != keyId)
        return errorOf(errorKind::unknownProtocol);

    record.setupSha256 = value("orvoStableSetupSha256");
    record.updaterSha256 = value("orvoStableUpdaterSha256");
    if (!patterns::hexDigest().matches(record.setupSha256) || !patterns::hexDigest().matches(record.updaterSha256))
        return errorOf(errorKind::invalidStableHash);

    record.sha512 = value("sha512");
    // Only the form is checked here; the record keeps the encoded text, because that text is what
    // gets signed.
    if (!decodeFixed(record.sha512, 64).ok()) return errorOf(errorKind::manifestEncoding);

    const auto size = canonicalInteger(value("orvoUpdateSize"));
    if (!size || *size < kMinInstallerSize || *size > kMaxInstallerSize) return errorOf(errorKind::invalidInstallerSize);
    record.size = *size;

    const auto issuedAt = canonicalInteger(value("orvoStableIssuedAt"));
    const auto expiresAt = canonicalInteger(value("orvoStableExpiresAt"));
    if (!issuedAt || !expiresAt) return errorOf(errorKind::invalidSignedInteger);
    record.issuedAt = *issuedAt;
    record.expiresAt = *expiresAt;

    // Both bounds are non-negative, so subtracting from them cannot overflow whatever the
    // caller's clock says; adding to `now` could.
    const std::int64_t now = nowUnixSeconds;
    // With now = 1000, issuedAt may be at most 1300 and expiresAt must be at least 1001.
    if (!(record.issuedAt - kIssuedAtTolerance <= now) || !(now < record.expiresAt) ||
        !(record.issuedAt < record.expiresAt) || !(record.expiresAt - record.issuedAt <= kMaxValiditySpan))
        return errorOf(errorKind::signatureWindow);

    // The signed text is rebuilt from the record, so line order, CR LF endings and unknown keys in
    // the document do not affect the result.
    if (!signatureHolds(value("orvoUpdateSignature"), installerCanonical(record), publicKey))
        return errorOf(errorKind::installerSignature);
    if (!signatureHolds(value("orvoStableSignature"), stableCanonical(record), publicKey))
        return errorOf(errorKind::stableSignature);

    // Placed after the signatures, so this error concerns a release whose signatures hold. A
    // version equal to the baseline passes.
    const auto baseline = compareVersions(record.version, kSecurityBaseline);
    if (!baseline.ok()) return baseline.error();
    if (*baseline < 0) return errorOf(errorKind::belowBaseline);
    return record;
}

}  // namespace orvo
