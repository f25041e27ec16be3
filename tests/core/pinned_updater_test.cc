#include "pinned_updater.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base64.h"
#include "crypto.h"

namespace orvo {
namespace {

constexpr std::int64_t kNow = 1790000000;
const std::string kOldUpdater = "the updater 10.9.1 brought";
const std::string kNewUpdater = "the updater the publisher signed since";

std::string sha256Of(std::string_view bytes) { return crypto::hexLower(crypto::sha256(crypto::bytesOf(bytes))); }

// A fixed key per name, so every run signs alike.
struct Publisher {
    crypto::Ed25519Seed seed;
    std::string pinnedConstant;

    explicit Publisher(std::string_view name)
        : seed(crypto::sha256(crypto::bytesOf(name))),
          pinnedConstant(pinnedConstantFor(crypto::ed25519PublicKey(seed).value())) {}

    std::string signature(std::string_view text) const {
        return encodeBase64(crypto::ed25519Sign(seed, crypto::bytesOf(text)).value());
    }

    // A manifest of 10.9.2 that pins `updater`; `edit` changes the record after it was signed.
    std::string manifest(std::string_view updater, std::int64_t issuedAt = kNow - 60,
                         const std::function<void(signedRelease&)>& edit = {}) const {
        signedRelease r{"10.9.2", releaseFileName("10.9.2"), encodeBase64(crypto::sha512(crypto::bytesOf("installer"))),
                        pinnedKey(pinnedConstant)->keyId, sha256Of("setup"), sha256Of(updater), 2097152, issuedAt,
                        issuedAt + 14 * 86400};
        const std::string installerSignature = signature(installerCanonical(r));
        const std::string stableSignature = signature(stableCanonical(r));
        if (edit) edit(r);
        return "version: " + r.version + "\npath: " + r.path + "\nsha512: " + r.sha512 +
               "\norvoUpdateSchema: 1\norvoUpdateAlgorithm: ed25519-sha512-v1\norvoUpdateKeyId: " + r.keyId +
               "\norvoUpdateSize: " + std::to_string(r.size) + "\norvoUpdateSignature: " + installerSignature +
               "\norvoStableSchema: 1\norvoStableIssuedAt: " + std::to_string(r.issuedAt) +
               "\norvoStableExpiresAt: " + std::to_string(r.expiresAt) + "\norvoStableSetupSha256: " + r.setupSha256 +
               "\norvoStableUpdaterSha256: " + r.updaterSha256 + "\norvoStableSignature: " + stableSignature + "\n";
    }
};

const Publisher& publisher() {
    static const Publisher p("the publisher the browser pins");
    return p;
}

Result<pinnedUpdater> choose(const std::string& manifest, std::string_view installed,
                             std::string_view pinnedConstant = publisher().pinnedConstant) {
    return choosePinnedUpdater(crypto::bytesOf(manifest), pinnedConstant, kNow, installed);
}

TEST(PinnedUpdater, ChoosesFromTheVerifiedManifest) {
    const Publisher other("another publisher");
    struct row {
        const char* what;
        std::string manifest;
        std::string installed;
        std::string pinnedConstant;
        std::string want;  // "run", "fetch" or the error
    };
    const Publisher& p = publisher();
    const std::vector<row> rows = {
        {"the installed updater is the pinned one", p.manifest(kOldUpdater), sha256Of(kOldUpdater), p.pinnedConstant,
         "run"},
        {"another updater is pinned", p.manifest(kNewUpdater), sha256Of(kOldUpdater), p.pinnedConstant, "fetch"},
        // Whoever can change the origin's files must not be able to send an installation anywhere.
        {"a pinned digest changed after signing",
         p.manifest(kOldUpdater, kNow - 60, [](signedRelease& r) { r.updaterSha256 = sha256Of(kNewUpdater); }),
         sha256Of(kOldUpdater), p.pinnedConstant, "stable release signature invalid"},
        {"a manifest signed with another key", other.manifest(kNewUpdater), sha256Of(kOldUpdater), p.pinnedConstant,
         "unknown release protocol, key or filename"},
        {"an expired manifest", p.manifest(kNewUpdater, kNow - 14 * 86400), sha256Of(kOldUpdater), p.pinnedConstant,
         "release signature expired or not yet valid; obtain a fresh signed release"},
        {"no manifest at all", "", sha256Of(kOldUpdater), p.pinnedConstant, "invalid manifest length"},
        {"an installed digest in uppercase", p.manifest(kOldUpdater), "A" + sha256Of(kOldUpdater).substr(1),
         p.pinnedConstant, "invalid installed updater digest"},
        {"a broken pinned constant", p.manifest(kOldUpdater), sha256Of(kOldUpdater), "not base64",
         "illegal base64 data at input byte 3"},
    };
    for (const row& r : rows) {
        const auto got = choose(r.manifest, r.installed, r.pinnedConstant);
        const std::string outcome = !got.ok()                                       ? got.error().message
                                    : got->choice == updaterChoice::runInstalled ? "run"
                                                                                  : "fetch";
        EXPECT_EQ(outcome, r.want) << r.what;
    }
}

TEST(PinnedUpdater, NamesThePinnedUpdaterByItsDigest) {
    const auto got = choose(publisher().manifest(kNewUpdater), sha256Of(kOldUpdater));
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(got->sha256, sha256Of(kNewUpdater));
    EXPECT_EQ(got->path, "/download/orvo-updater-" + sha256Of(kNewUpdater) + ".exe");
    EXPECT_EQ(got->release.version, "10.9.2");
}

TEST(PinnedUpdater, ProvesTheDownloadedBytes) {
    const auto pinned = choose(publisher().manifest(kNewUpdater), sha256Of(kOldUpdater)).value();
    const std::string mismatch = "the downloaded updater does not match the SHA-256 the manifest pins";
    std::string oneByteOff = kNewUpdater;
    oneByteOff.back() ^= 1;
    struct row {
        const char* what;
        std::string bytes;
        std::string want;
    };
    for (const row& r : std::vector<row>{{"the pinned updater", kNewUpdater, "ok"},
                                         {"one byte changed", oneByteOff, mismatch},
                                         {"the installation's own updater", kOldUpdater, mismatch},
                                         {"cut short", kNewUpdater.substr(0, 5), mismatch},
                                         {"nothing", "", mismatch}}) {
        const Status fromMemory = provePinnedUpdater(crypto::bytesOf(r.bytes), pinned);
        EXPECT_EQ(fromMemory.ok() ? "ok" : fromMemory.error().message, r.want) << r.what;
        // The same, streamed in small reads as a download arrives.
        std::size_t at = 0;
        const byteReader reader = [&](std::span<std::uint8_t> out) -> Result<std::size_t> {
            const std::size_t n = std::min<std::size_t>({out.size(), 3, r.bytes.size() - at});
            std::copy_n(r.bytes.data() + at, n, out.data());
            at += n;
            return n;
        };
        const Status streamed = provePinnedUpdater(reader, pinned);
        EXPECT_EQ(streamed.ok() ? "ok" : streamed.error().message, r.want) << r.what << " (streamed)";
    }
    const byteReader broken = [](std::span<std::uint8_t>) -> Result<std::size_t> { return fail("read failed"); };
    const Status s = provePinnedUpdater(broken, pinned);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "read failed");
}

}  // namespace
}  // namespace orvo
