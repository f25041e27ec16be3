/*
 * Checks verifyManifest, the two signed text layouts and pinnedKey with a publisher whose key
 * comes from a fixed name. validManifest builds signed key/value lines; a table row may edit them,
 * sign again and then alter the rendered text before it is verified at the row's clock. Since a
 * row expects one exact message, the table also pins the order in which the checks run. The last
 * tests take pinnedKey through a known key, a round trip and hand-made DER encodings.
 */
#include "manifest.h"

#include <gtest/gtest.h>

#include <charconv>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base64.h"
#include "crypto.h"

namespace orvo {
namespace {

// Fixed current time in seconds since the epoch, so that no result depends on the machine's clock.
constexpr std::int64_t kNow = 1750000000;

// Ignores the status from from_chars, so that a manifest with a malformed number can still be
// signed. "01048576" and "1048576.0" both give 1048576, while "+1048576" and a value beyond int64
// leave v at 0. The parser under test has to refuse those texts itself.
std::int64_t looseInteger(std::string_view text) {
    std::int64_t v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

std::string hexOf(char digit, std::size_t count) { return std::string(count, digit); }

// A publisher with a key of its own, and a manifest as editable key/value lines.
struct Publisher {
    crypto::Ed25519Seed seed{};
    pinnedPublicKey pinned;

    // The seed is derived from the name: a fixed key per name, so every run signs alike.
    explicit Publisher(std::string_view name = "manifest test publisher") {
        // SHA-256 gives 32 bytes, the length of an Ed25519 seed, however long the name is.
        seed = crypto::sha256(crypto::bytesOf(name));
        // Goes through the base64 constant and pinnedKey instead of filling the fields by hand, so
        // keyId is the identifier that pinnedKey itself derives.
        auto key = pinnedKey(pinnedConstantFor(crypto::ed25519PublicKey(seed).value()));
        EXPECT_TRUE(key.ok());
        pinned = key.value();
    }

    // Gives base64 of the 64-byte signature over the exact bytes of text: 88 characters, the last
    // two being "==".
    std::string signature(std::string_view text) const {
        auto sig = crypto::ed25519Sign(seed, crypto::bytesOf(text));
        return encodeBase64(sig.value());
    }
};

// Built at the first call and then shared, so that signing, the key id in the manifest and
// verify() use the same key.
const Publisher& publisher() {
    static const Publisher p;
    return p;
}

struct Manifest {
    std::vector<std::pair<std::string, std::string>> lines;

    // Appends an empty line when the key is absent, so even a read can add one: after
    // erase("sha512"), sign() calls record() and the field comes back with an empty value. The
    // reference may dangle once another key is appended, as the vector can reallocate.
    std::string& operator[](std::string_view key) {
        for (auto& [k, v] : lines)
            if (k == key) return v;
        return lines.emplace_back(std::string(key), "").second;
    }
    // To keep a signature line out of the text, a case must also set resign to false, because
    // sign() writes both signatures back.
    void erase(std::string_view key) { std::erase_if(lines, [&](const auto& l) { return l.first == key; }); }

    // Fills the record by position, so the order here must follow the members of signedRelease:
    // six texts, then size, issue time and expiry.
    signedRelease record() {
        return {(*this)["version"], (*this)["path"], (*this)["sha512"], (*this)["orvoUpdateKeyId"],
                (*this)["orvoStableSetupSha256"], (*this)["orvoStableUpdaterSha256"],
                looseInteger((*this)["orvoUpdateSize"]), looseInteger((*this)["orvoStableIssuedAt"]),
                looseInteger((*this)["orvoStableExpiresAt"])};
    }
    // Signs the values as they stand, so that a case fails only at the check it targets.
    void sign() {
        (*this)["orvoUpdateSignature"] = publisher().signature(installerCanonical(record()));
        (*this)["orvoStableSignature"] = publisher().signature(stableCanonical(record()));
    }
    // The heading ends in LF whatever eol is; eol applies to the field lines. A CRLF document from
    // here therefore mixes both endings.
    std::string text(std::string_view eol = "\n") const {
        std::string out = "# Orvo stable channel\n";
        for (const auto& [k, v] : lines) out += k + ": " + v + std::string(eol);
        return out;
    }
};

// Produces a manifest that passes verify() at kNow. The fields depend on one another: path repeats
// the version, so a case that moves to another valid version must change both.
Manifest validManifest() {
    Manifest m;
    m["version"] = "10.8.6";
    m["path"] = "Orvo-Browser-10.8.6-Setup.exe";
    m["sha512"] = encodeBase64(crypto::sha512(crypto::bytesOf("installer")));
    m["orvoUpdateSchema"] = "1";
    m["orvoUpdateAlgorithm"] = "ed25519-sha512-v1";
    m["orvoUpdateKeyId"] = publisher().pinned.keyId;
    // This is 70 × 1048576 bytes, inside the accepted range of 1048576 to 1073741824.
    m["orvoUpdateSize"] = "73400320";
    m["orvoStableSchema"] = "1";
    // Issued an hour ago and valid for 30 more days: a span of 2595600 seconds, below the limit of
    // 7776000 that the window cases test.
    m["orvoStableIssuedAt"] = std::to_string(kNow - 3600);
    m["orvoStableExpiresAt"] = std::to_string(kNow + 30 * 86400);
    m["orvoStableSetupSha256"] = crypto::hexLower(crypto::sha256(crypto::bytesOf("setup")));
    m["orvoStableUpdaterSha256"] = crypto::hexLower(crypto::sha256(crypto::bytesOf("updater")));
    // Must come last, because the signatures cover the values as they are at this moment.
    m.sign();
    return m;
}

// Fixes the key and its identifier to those of publisher(); tests that need another one call
// verifyManifest directly.
Result<signedRelease> verify(std::string_view text, std::int64_t now = kNow) {
    return verifyManifest(crypto::bytesOf(text), now, publisher().pinned.publicKey, publisher().pinned.keyId);
}

// Turns a result into one string, so that a table row can expect success and failure alike.
std::string outcome(const Result<signedRelease>& r) { return r.ok() ? "ok" : r.error().message; }

TEST(Manifest, AcceptsAValidManifestAndFillsTheRecord) {
    Manifest m = validManifest();
    const auto r = verify(m.text());
    ASSERT_TRUE(r.ok()) << r.error().message;
    // record() reads the lines the test wrote, so this compares the parsed fields with their
    // source. The two checks after it do not depend on looseInteger.
    EXPECT_EQ(r.value(), m.record());
    EXPECT_EQ(r->size, 73400320);
    EXPECT_EQ(r->issuedAt, kNow - 3600);
}

TEST(Manifest, SignedTextsHaveTheirExactLayout) {
    // The nine values differ from one another, so two swapped fields would show.
    const signedRelease r{"10.8.6", "Orvo-Browser-10.8.6-Setup.exe", "c2hh", "k", "aa", "bb", 1048576, 5, 6};
    // The installer text leaves out the key id, the times and the two binary digests, so a change
    // to those does not invalidate its signature.
    EXPECT_EQ(installerCanonical(r),
              "orvo-update-v1\nversion=10.8.6\npath=Orvo-Browser-10.8.6-Setup.exe\nsha512=c2hh\nsize=1048576\n");
    // Adds the times and both binary digests to the installer fields. Both texts end with a line
    // feed, which is part of what is signed.
    EXPECT_EQ(stableCanonical(r),
              "orvo-stable-windows-v1\nversion=10.8.6\npath=Orvo-Browser-10.8.6-Setup.exe\nsha512=c2hh\n"
              "size=1048576\nissuedAt=5\nexpiresAt=6\nsetupSha256=aa\nupdaterSha256=bb\n");
}

// Replaces the first occurrence of `from` in the rendered text.
std::function<void(std::string&)> replaceText(std::string from, std::string to) {
    // Captures copies, since the lambda runs after the arguments are gone. A failed ASSERT_NE
    // leaves this lambda but not the calling test, which goes on with the text unchanged.
    return [=](std::string& text) {
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
}

// One unrecognised line that brings the document to exactly `size` bytes.
std::string paddedTo(std::string text, std::size_t size) {
    // The 10 is "padding: " (9 bytes) plus the line feed. The text must be at least 10 bytes
    // shorter than size, or the unsigned subtraction wraps round.
    text += "padding: " + std::string(size - text.size() - 10, 'x') + "\n";
    EXPECT_EQ(text.size(), size);
    return text;
}

// The table copies these strings while it is initialised. Objects in one source file are
// initialised from top to bottom, so these must stay above kCases.
const std::string kExpired = "release signature expired or not yet valid; obtain a fresh signed release";
// Shared by the path, schema, algorithm and key id checks, so this message alone does not tell
// which of them failed.
const std::string kProtocol = "unknown release protocol, key or filename";
const std::string kHash = "invalid stable binary hash";
const std::string kEncoding = "invalid manifest encoding";
const std::string kSize = "invalid installer size";
const std::string kInteger = "invalid signed integer";
std::function<void(Manifest&)> set(std::string key, std::string value) {
    return [=](Manifest& m) { m[key] = value; };
}
// Sets both times together, because their checks depend on each other as well as on the clock. The
// rows sit on either side of the limits: issued at now + 300 passes and at now + 301 fails; expiry
// at now + 1 passes and at now fails; a span of 7776000 seconds passes and one second more fails.
std::function<void(Manifest&)> window(std::int64_t issued, std::int64_t expires) {
    return [=](Manifest& m) {
        m["orvoStableIssuedAt"] = std::to_string(issued);
        m["orvoStableExpiresAt"] = std::to_string(expires);
    };
}
// One row of the table. Because text runs after signing, it can give forms that the lines cannot
// hold, such as a repeated key or a line without a colon.
struct Case {
    std::string name;
    std::function<void(Manifest&)> edit;  // applied before signing
    std::function<void(std::string&)> text = nullptr;  // applied to the signed, rendered document
    std::string expected;
    // Two rows use the ends of int64 to require the ordinary expiry error there; adding 300 to the
    // largest value, for instance, would overflow.
    std::int64_t now = kNow;
    // False where the case changes, removes or outdates a signature; signing again would undo
    // that.
    bool resign = true;
};
// Each edit with the one message it must give: a later check never hides an earlier one.
const Case kCases[] = {
    // Length and content.
    {"empty document", nullptr, [](std::string& t) { t.clear(); }, "invalid manifest length"},
    {"65537 bytes", nullptr, [](std::string& t) { t = paddedTo(t, 65537); }, "invalid manifest length"},
    {"65536 bytes", nullptr, [](std::string& t) { t = paddedTo(t, 65536); }, "ok"},
    {"NUL in a comment", nullptr, replaceText("# Orvo", std::string("#\0Orvo", 6)), "invalid manifest length"},
    {"NUL after the last line", nullptr, [](std::string& t) { t.push_back('\0'); }, "invalid manifest length"},
    // Lines.
    {"CRLF lines", nullptr, [](std::string& t) { t = validManifest().text("\r\n"); }, "ok"},
    {"no final line feed", nullptr, [](std::string& t) { t.pop_back(); }, "ok"},
    {"only one CR dropped", nullptr, replaceText("version: 10.8.6\n", "version: 10.8.6\r\r\n"), "ok"},
    {"capital V", nullptr, replaceText("version:", "Version:"), "missing signed field version"},
    {"indented by a blank", nullptr, replaceText("version:", " version:"), "missing signed field version"},
    {"indented by a tab", nullptr, replaceText("version:", "\tversion:"), "missing signed field version"},
    {"key with a blank", nullptr, replaceText("version:", "version :"), "missing signed field version"},
    {"no colon", nullptr, replaceText("version:", "version"), "missing signed field version"},
    {"empty value", set("version", ""), nullptr, "missing signed field version"},
    {"blank value", set("version", " \t "), nullptr, "missing signed field version"},
    {"Unicode space value", set("version", "\u3000\u00a0"), nullptr, "missing signed field version"},
    {"value trimmed of Unicode space", nullptr, replaceText("version: 10.8.6", "version:\u2003\t10.8.6\u00a0\v"), "ok"},
    {"colon in the value kept", set("orvoUpdateAlgorithm", "ed25519:sha512-v1"), nullptr, kProtocol},
    {"duplicate, same value", nullptr, [](std::string& t) { t += "version: 10.8.6\n"; }, "duplicate signed field"},
    {"duplicate of an empty value", nullptr, replaceText("version: 10.8.6", "version:\nversion: 10.8.6"),
     "duplicate signed field"},
    {"duplicate while others missing", [](Manifest& m) { m.erase("sha512"); },
     [](std::string& t) { t += "path: x\n"; }, "duplicate signed field"},
    {"unknown key twice", nullptr, [](std::string& t) { t += "channel: a\nchannel: b\n"; }, "ok"},
    {"missing stable signature", [](Manifest& m) { m.erase("orvoStableSignature"); }, nullptr,
     "missing signed field orvoStableSignature", kNow, false},
    // Version and identity.
    {"quoted version", set("version", "'10.8.6'"), nullptr, "invalid release version"},
    {"two-part version", set("version", "10.8"), nullptr, "invalid release version"},
    {"invalid version before invalid size", [](Manifest& m) { m["version"] = "v10.8.6"; m["orvoUpdateSize"] = "1"; },
     nullptr, "invalid release version"},
    {"path of another version", set("path", "Orvo-Browser-10.8.7-Setup.exe"), nullptr, kProtocol},
    {"path in another case", set("path", "orvo-browser-10.8.6-setup.exe"), nullptr, kProtocol},
    {"update schema 01", set("orvoUpdateSchema", "01"), nullptr, kProtocol},
    {"update schema 2", set("orvoUpdateSchema", "2"), nullptr, kProtocol},
    {"stable schema 1.0", set("orvoStableSchema", "1.0"), nullptr, kProtocol},
    {"other algorithm", set("orvoUpdateAlgorithm", "ed25519-sha512-v2"), nullptr, kProtocol},
    {"key id in uppercase", [](Manifest& m) {
         // toupper needs a value in the range of unsigned char; a negative char would be undefined
         // behaviour.
         for (char& c : m["orvoUpdateKeyId"]) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
     }, nullptr, kProtocol},
    {"protocol before hash", [](Manifest& m) { m["orvoUpdateSchema"] = "2"; m["orvoStableSetupSha256"] = "x"; },
     nullptr, kProtocol},
    // Digests.
    {"setup digest in uppercase", set("orvoStableSetupSha256", hexOf('A', 64)), nullptr, kHash},
    {"setup digest of 63", set("orvoStableSetupSha256", hexOf('a', 63)), nullptr, kHash},
    {"updater digest of 65", set("orvoStableUpdaterSha256", hexOf('0', 65)), nullptr, kHash},
    {"updater digest with a line break", nullptr,
     replaceText("orvoStableUpdaterSha256: ", "orvoStableUpdaterSha256: " + hexOf('0', 64) + "\r"), kHash},
    {"sha512 without padding", [](Manifest& m) { m["sha512"].resize(86); }, nullptr, kEncoding},
    {"sha512 with a CR inside", [](Manifest& m) { m["sha512"].insert(40, "\r"); }, nullptr, kEncoding},
    {"sha512 of 63 bytes", set("sha512", encodeBase64(std::vector<std::uint8_t>(63, 1))), nullptr, kEncoding},
    {"sha512 of 65 bytes", set("sha512", encodeBase64(std::vector<std::uint8_t>(65, 1))), nullptr, kEncoding},
    {"sha512 with padding bits set", [](Manifest& m) { m["sha512"][85] = 'x'; }, nullptr, kEncoding},
    // Size.
    {"smallest size", set("orvoUpdateSize", "1048576"), nullptr, "ok"},
    {"largest size", set("orvoUpdateSize", "1073741824"), nullptr, "ok"},
    {"size 1048575", set("orvoUpdateSize", "1048575"), nullptr, kSize},
    {"size 1073741825", set("orvoUpdateSize", "1073741825"), nullptr, kSize},
    {"size 01048576", set("orvoUpdateSize", "01048576"), nullptr, kSize},
    {"size +1048576", set("orvoUpdateSize", "+1048576"), nullptr, kSize},
    {"size 1048576.0", set("orvoUpdateSize", "1048576.0"), nullptr, kSize},
    {"size beyond int64", set("orvoUpdateSize", "9223372036854775808"), nullptr, kSize},
    // Validity bounds and window.
    {"issuedAt -1", set("orvoStableIssuedAt", "-1"), nullptr, kInteger},
    {"issuedAt 007", set("orvoStableIssuedAt", "007"), nullptr, kInteger},
    {"expiresAt -0", set("orvoStableExpiresAt", "-0"), nullptr, kInteger},
    {"expiresAt beyond int64", set("orvoStableExpiresAt", "9223372036854775808"), nullptr, kInteger},
    {"issuedAt 0 reaches the window", window(0, kNow + 10), nullptr, kExpired},
    {"issuedAt 0 in its window", window(0, 86400), nullptr, "ok", 3600},
    {"issued now+300", window(kNow + 300, kNow + 1000), nullptr, "ok"},
    {"issued now+301", window(kNow + 301, kNow + 1000), nullptr, kExpired},
    {"expires now", window(kNow - 100, kNow), nullptr, kExpired},
    {"expires now+1", window(kNow - 100, kNow + 1), nullptr, "ok"},
    {"span of 90 days", window(kNow - 100, kNow - 100 + 7776000), nullptr, "ok"},
    {"span of 90 days and a second", window(kNow - 100, kNow - 100 + 7776001), nullptr, kExpired},
    {"equal times", window(kNow + 100, kNow + 100), nullptr, kExpired},
    {"clock at the end of time", nullptr, nullptr, kExpired, std::numeric_limits<std::int64_t>::max()},
    {"clock before the epoch", nullptr, nullptr, kExpired, std::numeric_limits<std::int64_t>::min()},
    // Signatures.
    {"installer signature over CRLF text", [](Manifest& m) {
         std::string text = installerCanonical(m.record());
         // After the insertion the line feed sits at at + 1, so the step of 2 goes past it. "a\nb"
         // becomes "a\r\nb" and the search resumes at 3; a step of 1 would find the same line feed
         // without end.
         for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.insert(at, "\r");
         m["orvoUpdateSignature"] = publisher().signature(text);
     }, nullptr, "installer release signature invalid", kNow, false},
    {"installer signature without final LF", [](Manifest& m) {
         std::string text = installerCanonical(m.record());
         text.pop_back();
         m["orvoUpdateSignature"] = publisher().signature(text);
     }, nullptr, "installer release signature invalid", kNow, false},
    {"installer signature without padding", [](Manifest& m) { m["orvoUpdateSignature"].resize(86); }, nullptr,
     "installer release signature invalid", kNow, false},
    {"signatures swapped", [](Manifest& m) { std::swap(m["orvoUpdateSignature"], m["orvoStableSignature"]); },
     nullptr, "installer release signature invalid", kNow, false},
    {"signed size differs", set("orvoUpdateSize", "73400321"), nullptr, "installer release signature invalid",
     kNow, false},
    {"stable signature over another expiry", [](Manifest& m) {
         // The installer text holds no expiry, so that signature stays valid and the stable one is
         // the first to fail.
         signedRelease r = m.record();
         r.expiresAt += 1;
         m["orvoStableSignature"] = publisher().signature(stableCanonical(r));
     }, nullptr, "stable release signature invalid", kNow, false},
    {"signed setup digest differs", set("orvoStableSetupSha256", hexOf('f', 64)), nullptr,
     "stable release signature invalid", kNow, false},
    // Baseline.
    {"release 10.8.5", [](Manifest& m) { m["version"] = "10.8.5"; m["path"] = "Orvo-Browser-10.8.5-Setup.exe"; },
     nullptr, "release is below the installer security baseline"},
    {"release 9.99.99", [](Manifest& m) { m["version"] = "9.99.99"; m["path"] = "Orvo-Browser-9.99.99-Setup.exe"; },
     nullptr, "release is below the installer security baseline"},
    {"release 10.10.0", [](Manifest& m) { m["version"] = "10.10.0"; m["path"] = "Orvo-Browser-10.10.0-Setup.exe"; },
     nullptr, "ok"},
};

TEST(Manifest, EachCheckGivesItsOwnMessage) {
    for (const Case& c : kCases) {
        Manifest m = validManifest();
        // Both edits may be null, and calling an empty std::function throws, hence the tests.
        if (c.edit) c.edit(m);
        // Signing has to follow the edit, or it would cover the old values, and precede the
        // rendering, or the new signatures would not be in the text.
        if (c.resign) m.sign();
        std::string text = m.text();
        if (c.text) c.text(text);
        EXPECT_EQ(outcome(verify(text, c.now)), c.expected) << c.name;
    }
}

TEST(Manifest, RejectsAKeyIdentifierOtherThanThePinnedOne) {
    // Key and signatures fit here; it is the expected identifier that differs from the one in the
    // manifest.
    const auto r = verifyManifest(crypto::bytesOf(validManifest().text()), kNow, publisher().pinned.publicKey,
                                  "00000000000000000000000000000000");
    EXPECT_EQ(outcome(r), "unknown release protocol, key or filename");
}

TEST(Manifest, RejectsSignaturesByAnotherKey) {
    const Manifest m = validManifest();
    const Publisher other("another publisher");
    // The identifier matches, so verification gets past the protocol check and fails at the first
    // signature it tests.
    const auto r = verifyManifest(crypto::bytesOf(m.text()), kNow, other.pinned.publicKey, publisher().pinned.keyId);
    EXPECT_EQ(outcome(r), "installer release signature invalid");
}

TEST(PinnedKey, DerivesKeyAndIdentifierFromTheWholeEncoding) {
    // Known answer: the identifier is SHA-256 over all 44 DER bytes, not over the key alone.
    const auto r = pinnedKey("MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=");
    ASSERT_TRUE(r.ok()) << r.error().message;
    // These 32 hex digits stand for 16 bytes, half the length of a full SHA-256 digest.
    EXPECT_EQ(r->keyId, "a1e9156054e04fac899ae9f275132cdc");
    EXPECT_EQ(crypto::hexLower(r->publicKey), "19bf44096984cdfe8541bac167dc3b96c85086aa30b6b6cb0c5c38ad703166e1");

    const auto key = crypto::ed25519PublicKey(crypto::sha256(crypto::bytesOf("another publisher"))).value();
    const std::string constant = pinnedConstantFor(key);
    // 44 bytes are 14 groups of three and one of two, which makes 15 × 4 = 60 base64 characters,
    // the last being "=".
    EXPECT_EQ(constant.size(), 60u);
    const auto back = pinnedKey(constant);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->publicKey, key);
}

std::string base64OfHex(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    // An odd last digit is ignored. Writing i + 1 < size() also works for empty input, where
    // size() - 1 would wrap round.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return encodeBase64(bytes);
}

TEST(PinnedKey, RefusesOtherKeysAndMalformedEncodings) {
    const std::string key32 = "19bf44096984cdfe8541bac167dc3b96c85086aa30b6b6cb0c5c38ad703166e1";
    // Expected where the DER can be read but does not hold a 32-byte Ed25519 key; the "public key
    // DER:" messages name a break in the structure. A key cut by one byte gives this message when
    // the lengths are adjusted, and "truncated element" when they are not.
    const std::string invalidKey = "invalid pinned Orvo key";
    const std::pair<std::string, std::string> cases[] = {
        {"302a300506032b656e032100" + key32, invalidKey},                      // X25519
        {"302c300706032b6570050003210" "0" + key32, invalidKey},              // Ed25519 with NULL parameters
        {"3029300506032b65700320" "00" + key32.substr(2), invalidKey},        // 31 key bytes
        {"302b300506032b6570032200" + key32 + "00", invalidKey},              // 33 key bytes
        {"302a300506032b6570032100" + key32.substr(2), "public key DER: truncated element"},
        {"302a300506032b6570032100" + key32 + "00", "public key DER: trailing data"},
        {"3080300506032b6570032100" + key32 + "0000", "public key DER: indefinite length"},
        {"30812a300506032b6570032100" + key32, "public key DER: non-minimal length"},
        {"302a300506032b6570032101" + key32, "public key DER: BIT STRING with unused bits"},
        {"312a300506032b6570032100" + key32, "public key DER: expected SEQUENCE"},
        {"302a300504032b6570032100" + key32, "public key DER: expected OBJECT IDENTIFIER"},
        {"302a300506032b65f0032100" + key32, "public key DER: malformed OBJECT IDENTIFIER"},
        {"302a300506032b6570042100" + key32, "public key DER: expected BIT STRING"},
        {"3000", "public key DER: truncated element"},
        {"", "public key DER: truncated element"},
    };
    for (const auto& [hex, expected] : cases) {
        const auto r = pinnedKey(base64OfHex(hex));
        // Leaves the test on an unexpected success, before error() is read from a result without
        // one.
        ASSERT_FALSE(r.ok()) << hex;
        EXPECT_EQ(r.error().message, expected) << hex;
    }
    // A base64 error reaches the caller in the decoder's words.
    const auto r = pinnedKey("MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE");
    ASSERT_FALSE(r.ok());
    // The text has 59 characters: 14 full groups end at 56, and the three characters left lack
    // their "=".
    EXPECT_EQ(r.error().message, "illegal base64 data at input byte 56");
}

}  // namespace
}  // namespace orvo
