// Feeds arbitrary bytes to the manifest verifier under a fixed key and clock, and checks that
// whatever it accepts is a release the rest of the program may trust. Built with
// -DORVO_MAKE_MANIFEST_SEEDS instead, the same file writes the seed corpus signed with that key.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "manifest.h"
#include "version.h"

namespace {

// A fixed clock, in Unix seconds, makes an input's verdict repeatable. The seeds' issue and expiry
// times are set relative to it, so a corpus has to be written again after a change here.
constexpr std::int64_t kNow = 1750000000;

// A throwaway signing key for the corpus only; no release is ever signed with it.
constexpr orvo::crypto::Ed25519Seed kSeed = {
    0x6f, 0x72, 0x76, 0x6f, 0x2d, 0x66, 0x75, 0x7a, 0x7a, 0x2d, 0x6d, 0x61, 0x6e, 0x69, 0x66, 0x65,
    0x73, 0x74, 0x2d, 0x73, 0x65, 0x65, 0x64, 0x2d, 0x6b, 0x65, 0x79, 0x2d, 0x30, 0x30, 0x30, 0x31};

// Derives the public key from kSeed and passes it through the pinned-constant form to obtain the
// key and its ID. This runs once, on first use, and the reference stays valid afterwards. Without
// a key nothing can be verified, hence the abort.
const orvo::pinnedPublicKey& fuzzKey() {
    static const orvo::pinnedPublicKey key = [] {
        auto publicKey = orvo::crypto::ed25519PublicKey(kSeed);
        if (!publicKey.ok()) std::abort();
        auto pinned = orvo::pinnedKey(orvo::pinnedConstantFor(*publicKey));
        if (!pinned.ok()) std::abort();
        return *pinned;
    }();
    return key;
}

// Shared by the fuzz target and the seed writer, so both judge a manifest with the same clock and
// key.
orvo::Result<orvo::signedRelease> verify(const std::uint8_t* data, std::size_t size) {
    return orvo::verifyManifest({data, size}, kNow, fuzzKey().publicKey, fuzzKey().keyId);
}

}  // namespace

#ifndef ORVO_MAKE_MANIFEST_SEEDS

// A refused input is a normal outcome and returns 0. Only an accepted release that breaks one of
// the conditions below aborts, which libFuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto result = verify(data, size);
    if (!result.ok()) return 0;
    const orvo::signedRelease& r = *result;
    const auto baseline = orvo::compareVersions(r.version, orvo::kSecurityBaseline);
    // baseline.ok() has to come before *baseline, as an accepted but unparsable version has no
    // order to read. Expiry is strict: a release with expiresAt equal to kNow is already expired.
    // The lengths follow from the digests: 64 bytes of SHA-512 make 22 Base64 groups of 4, or 88
    // characters, and 32 bytes of SHA-256 make 64 hex digits.
    const bool trustworthy = baseline.ok() && *baseline >= 0 && r.path == "Orvo-Browser-" + r.version + "-Setup.exe" &&
                             r.keyId == fuzzKey().keyId && r.size >= orvo::kMinInstallerSize &&
                             r.size <= orvo::kMaxInstallerSize && r.issuedAt - orvo::kIssuedAtTolerance <= kNow &&
                             kNow < r.expiresAt && r.expiresAt - r.issuedAt <= orvo::kMaxValiditySpan &&
                             r.sha512.size() == 88 && r.setupSha256.size() == 64 && r.updaterSha256.size() == 64;
    if (!trustworthy) std::abort();
    return 0;
}

#else

#include <filesystem>
#include <fstream>
#include <iostream>
#include <utility>
#include <vector>

#include "base64.h"

namespace {

using field = std::pair<std::string, std::string>;

std::string signature(const std::string& text) {
    return orvo::encodeBase64(orvo::crypto::ed25519Sign(kSeed, orvo::crypto::bytesOf(text)).value());
}

// A complete manifest for `record`, its signatures made over the values as given.
std::vector<field> manifestFor(const orvo::signedRelease& r) {
    // main relies on this order: it replaces the last field as the stable signature and repeats
    // the first one as the duplicate.
    return {{"version", r.version},
            {"path", r.path},
            {"sha512", r.sha512},
            {"orvoUpdateSchema", "1"},
            {"orvoUpdateAlgorithm", "ed25519-sha512-v1"},
            {"orvoUpdateKeyId", r.keyId},
            {"orvoUpdateSize", std::to_string(r.size)},
            {"orvoUpdateSignature", signature(orvo::installerCanonical(r))},
            {"orvoStableSchema", "1"},
            {"orvoStableIssuedAt", std::to_string(r.issuedAt)},
            {"orvoStableExpiresAt", std::to_string(r.expiresAt)},
            {"orvoStableSetupSha256", r.setupSha256},
            {"orvoStableUpdaterSha256", r.updaterSha256},
            {"orvoStableSignature", signature(orvo::stableCanonical(r))}};
}

// The end of line is a parameter so that one seed can use CRLF throughout, the leading lines
// included.
std::string render(const std::vector<field>& fields, const std::string& eol = "\n") {
    std::string out = "# Orvo stable channel" + eol + "files:" + eol + "  - url: ignored" + eol;
    for (const auto& [k, v] : fields) out += k + ": " + v + eol;
    return out;
}

orvo::signedRelease release(std::string version) {
    orvo::signedRelease r;
    // The path is built before the next line moves version away.
    r.path = "Orvo-Browser-" + version + "-Setup.exe";
    r.version = std::move(version);
    // The digests cover short fixed words, not real files; they only need the right form.
    r.sha512 = orvo::encodeBase64(orvo::crypto::sha512(orvo::crypto::bytesOf("installer")));
    r.keyId = fuzzKey().keyId;
    r.setupSha256 = orvo::crypto::hexLower(orvo::crypto::sha256(orvo::crypto::bytesOf("setup")));
    r.updaterSha256 = orvo::crypto::hexLower(orvo::crypto::sha256(orvo::crypto::bytesOf("updater")));
    r.size = 73400320;
    // Issued an hour before kNow and valid for 30 days after it, a span of 2595600 seconds.
    r.issuedAt = kNow - 3600;
    r.expiresAt = kNow + 30 * 86400;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <corpus folder>\n";
        return 2;
    }
    const orvo::signedRelease good = release("10.8.6");
    auto expired = good;
    // The earliest expiry that counts as expired, one second short of being valid.
    expired.expiresAt = kNow;
    auto otherStable = manifestFor(good);
    // A genuine signature by the same key, but made over the record with the other expiry, so the
    // fields themselves stay those of the good manifest.
    otherStable.back().second = signature(orvo::stableCanonical(expired));
    auto duplicated = manifestFor(good);
    // The version line now appears twice with the same value. push_back accepts a reference to the
    // vector's own element, even when it reallocates.
    duplicated.push_back(duplicated.front());

    const std::pair<const char*, std::string> seeds[] = {
        {"valid", render(manifestFor(good))},
        {"valid-crlf", render(manifestFor(release("12.0.1")), "\r\n")},
        {"expired", render(manifestFor(expired))},
        {"below-baseline", render(manifestFor(release("10.8.5")))},
        {"stable-signature-mismatch", render(otherStable)},
        {"duplicate-field", render(duplicated)},
    };
    for (const auto& [name, text] : seeds) {
        // Binary mode keeps the line ends as rendered, which the LF and CRLF seeds depend on. The
        // temporary stream closes the file at the end of the statement.
        std::ofstream(std::filesystem::path(argv[1]) / name, std::ios::binary) << text;
        const auto r = verify(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        // The verdict is only printed; a refused seed does not change the exit status.
        std::cout << name << ": " << (r.ok() ? "accepted" : r.error().message) << "\n";
    }
    return 0;
}

#endif
