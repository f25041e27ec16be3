/*
 * Checks Ed25519 signing and verification, the SHA-2 digests and the constant-time comparison
 * against fixed answers. Test data is written as hex, which fromHex and arrayFromHex turn into the
 * byte types the crypto calls take. The RFC vectors serve three tests: they are reproduced
 * exactly, then altered piece by piece, and one of them is tried under unusable keys. Two further
 * tests take their cases from included data and check how many there are.
 */
#include "crypto.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace orvo::crypto {
namespace {

// Reads two digits per byte, so "af82" gives 0xaf, 0x82. A last odd digit is dropped, and text
// that does not start a hex number makes std::stoi throw. Writing the bound as i + 1 keeps empty
// input from wrapping below zero.
std::vector<std::uint8_t> fromHex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

template <class Array>
Array arrayFromHex(std::string_view hex) {
    const auto bytes = fromHex(hex);
    Array out{};
    // A wrong length is reported but does not stop the test, because an ASSERT cannot be used in a
    // function that returns a value. The copy is therefore limited to the shorter length and the
    // rest of the array stays zero.
    EXPECT_EQ(bytes.size(), out.size()) << hex;
    std::copy_n(bytes.begin(), std::min(bytes.size(), out.size()), out.begin());
    return out;
}

// RFC 8032 section 7.1.
struct Vector {
    const char* name;
    // The 32-byte seed, from which the public key is derived.
    const char* secretKey;
    const char* publicKey;
    // In hex like the other fields, so "72" is a message of one byte.
    const char* message;
    const char* signature;
};
constexpr Vector kVectors[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
     "24655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
     "eeb00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed2"
     "8dc027beceea1ec40a"},
    {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce8"
     "0e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac1"
     "7ad9bef1177331a704"},
};

// Ed25519 signatures are deterministic: the same seed and message give the same 64 bytes, so the
// output can be compared with the published text directly.
TEST(Ed25519, SignsAndVerifiesTheRfc8032Vectors) {
    for (const Vector& v : kVectors) {
        const auto seed = arrayFromHex<Ed25519Seed>(v.secretKey);
        const auto message = fromHex(v.message);
        const auto publicKey = ed25519PublicKey(seed);
        ASSERT_TRUE(publicKey.ok()) << v.name;
        EXPECT_EQ(hexLower(*publicKey), v.publicKey) << v.name;
        const auto signature = ed25519Sign(seed, message);
        ASSERT_TRUE(signature.ok()) << v.name;
        EXPECT_EQ(hexLower(*signature), v.signature) << v.name;
        // Verification takes the published key and signature, not the ones just computed, so it is
        // judged independently of the signing above.
        EXPECT_TRUE(ed25519Verify(arrayFromHex<Ed25519PublicKey>(v.publicKey), message,
                                  arrayFromHex<Ed25519Signature>(v.signature)))
            << v.name;
    }
}

// The group order L, little-endian as a signature stores S.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// Each variant changes one thing and leaves the rest of a valid set as it was, so a refusal can be
// traced to that change.
TEST(Ed25519, RejectsAlteredSignaturesMessagesAndKeys) {
    for (const Vector& v : kVectors) {
        const auto key = arrayFromHex<Ed25519PublicKey>(v.publicKey);
        const auto message = fromHex(v.message);
        const auto signature = arrayFromHex<Ed25519Signature>(v.signature);

        // S + L is the same scalar modulo L: a second valid-looking signature unless S < L is enforced.
        Ed25519Signature malleated = signature;
        // Adds L to the second half of the signature, lowest byte first. For TEST 1 the first step
        // is 0x5f + 0xed = 0x14c: 0x4c is stored and 1 is carried into the next byte.
        unsigned carry = 0;
        for (std::size_t i = 0; i < 32; ++i) {
            const unsigned sum = malleated[32 + i] + kGroupOrder[i] + carry;
            malleated[32 + i] = static_cast<std::uint8_t>(sum);
            carry = sum >> 8;
        }
        // S and L both lie below 2^253, so their sum fits in 32 bytes. A carry left over would
        // mean the stored value is no longer S + L.
        ASSERT_EQ(carry, 0u);
        EXPECT_FALSE(ed25519Verify(key, message, malleated)) << v.name << " S+L";

        Ed25519Signature orderItself = signature;
        // S = L is the smallest value outside the permitted range.
        std::copy(kGroupOrder.begin(), kGroupOrder.end(), orderItself.begin() + 32);
        EXPECT_FALSE(ed25519Verify(key, message, orderItself)) << v.name << " S=L";

        Ed25519Signature badR = signature;
        // Bytes 0 to 31 are R, so this flips one bit there and leaves S intact.
        badR[5] ^= 0x10;
        EXPECT_FALSE(ed25519Verify(key, message, badR)) << v.name << " R";

        Ed25519PublicKey badKey = key;
        // The changed key may be a different point or no point at all; both must give false.
        badKey[0] ^= 0x01;
        EXPECT_FALSE(ed25519Verify(badKey, message, signature)) << v.name << " key";

        auto longer = message;
        // For TEST 1 this turns the empty message into a single zero byte, which must count as a
        // different message.
        longer.push_back(0);
        EXPECT_FALSE(ed25519Verify(key, longer, signature)) << v.name << " appended byte";
        // back() on an empty vector is undefined, and TEST 1 has an empty message.
        if (!message.empty()) {
            auto flipped = message;
            flipped.back() ^= 0x80;
            EXPECT_FALSE(ed25519Verify(key, flipped, signature)) << v.name << " message";
        }
    }
}

// Project Wycheproof's verification vectors: non-canonical R and S, S at and above the group
// order, truncated and padded signatures, and the arithmetic edge cases other libraries got wrong.
// A signature of any length but 64 bytes never reaches verification (the manifest's decoder
// refuses it), so it counts as refused here.
TEST(Ed25519, JudgesTheWycheproofVectorsAsTheyExpect) {
    // The included text stands as the constructor's argument, so it has to be an expression that
    // yields a string, with no semicolon.
    std::istringstream lines(std::string(
#include "ed25519_verify_vectors.inc"
        ));
    // Kept across lines: a key line applies to the cases that follow it, until the next key line.
    Ed25519PublicKey key{};
    std::string line;
    int judged = 0;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string id, expected, message, signature;
        // On a key line the second field is the key's hex rather than a verdict, which is why the
        // id is looked at before the other fields are read.
        fields >> id >> expected;
        if (id == "key") {
            key = arrayFromHex<Ed25519PublicKey>(expected);
            continue;
        }
        fields >> message >> signature;
        // "-" marks an empty value, since >> skips white space and could not read an empty field.
        const auto messageBytes = message == "-" ? std::vector<std::uint8_t>{} : fromHex(message);
        const auto signatureBytes = signature == "-" ? std::vector<std::uint8_t>{} : fromHex(signature);
        bool accepted = false;
        // The length is also what keeps the copy below within the 64 bytes of the array.
        if (signatureBytes.size() == Ed25519Signature{}.size()) {
            Ed25519Signature fixed{};
            std::copy(signatureBytes.begin(), signatureBytes.end(), fixed.begin());
            accepted = ed25519Verify(key, messageBytes, fixed);
        }
        // Every verdict other than the exact word "valid" expects a refusal.
        EXPECT_EQ(accepted, expected == "valid") << "tcId " << id;
        ++judged;
    }
    // Without the count, data that was cut short or skipped would let the test pass with little or
    // nothing judged.
    EXPECT_EQ(judged, 150);
}

// Signatures of another implementation over the texts a manifest signs: each verifies, and
// none verifies over its text with the last line feed dropped.
TEST(Ed25519, AcceptsWhatOpenSslSigned) {
    struct Signed {
        const char* publicKey;
        std::string_view text;
        const char* signature;
    };
    constexpr Signed kSigned[] = {
#include "openssl_signatures.inc"
    };
    // Checked at compile time, so a change in the number of included signatures has to be made
    // here too.
    static_assert(std::size(kSigned) == 40);
    for (const Signed& s : kSigned) {
        const auto key = arrayFromHex<Ed25519PublicKey>(s.publicKey);
        const auto signature = arrayFromHex<Ed25519Signature>(s.signature);
        EXPECT_TRUE(ed25519Verify(key, bytesOf(s.text), signature)) << s.text;
        // The text must not be empty: there would be no byte to drop, and the same text would be
        // expected both to verify and to fail.
        EXPECT_FALSE(ed25519Verify(key, bytesOf(s.text.substr(0, s.text.size() - 1)), signature)) << s.text;
    }
}

// Keys that are no usable point, or a point of small order: each is refused with false, never a
// crash or an abort (the verify command reaches this with any key it is given). Under a key of
// small order the forged signature R = identity, S = 0 holds by RFC 8032's equation for every
// message whose hash h makes [h]A the identity, which some of these messages do.
TEST(Ed25519, RefusesKeysThatAreNoPointOrOfSmallOrder) {
    const char* keys[] = {
        "0100000000000000000000000000000000000000000000000000000000000000",  // the identity
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // order 2
        "0000000000000000000000000000000000000000000000000000000000000000",  // order 4, both signs
        "0000000000000000000000000000000000000000000000000000000000000080",
        "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",  // order 8
        "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
        "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
        "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p, not reduced
        "0200000000000000000000000000000000000000000000000000000000000000",  // y = 2, not on the curve
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    };
    Ed25519Signature forged{};
    // Points are stored as a little-endian y, so a first byte of 1 followed by zeros is y = 1, the
    // identity. The second half stays zero, which is S = 0.
    forged[0] = 0x01;
    const Vector& v = kVectors[1];
    for (const char* key : keys) {
        const auto publicKey = arrayFromHex<Ed25519PublicKey>(key);
        // A genuine signature made under another key must not pass under any of these either.
        EXPECT_FALSE(ed25519Verify(publicKey, fromHex(v.message), arrayFromHex<Ed25519Signature>(v.signature))) << key;
        // The hash covers the message, so each text gives a different h. Under a key of order 8
        // about one h in eight is a multiple of 8 and makes [h]A the identity; sixteen texts make
        // it likely that some hit this case.
        for (int i = 0; i < 16; ++i)
            EXPECT_FALSE(ed25519Verify(publicKey, bytesOf("release " + std::to_string(i)), forged)) << key << " " << i;
    }
}

// The one-shot functions and the streaming classes must agree with the same published digests, so
// neither is merely compared with the other.
TEST(Digest, KnownAnswersOneShotAndStreamed) {
    struct Case {
        std::string input;
        const char* sha256;
        const char* sha512;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a"
         "81a538327af927da3e"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce8"
         "0e2a9ac94fa54ca49f"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hexLower(sha256(bytesOf(c.input))), c.sha256);
        EXPECT_EQ(hexLower(sha512(bytesOf(c.input))), c.sha512);
        Sha256 s256;
        Sha512 s512;
        // One byte per update: "abc" takes three calls. The empty input takes none, so finish must
        // also work on an object that was never updated.
        for (char ch : c.input) {
            s256.update(bytesOf(std::string_view(&ch, 1)));
            s512.update(bytesOf(std::string_view(&ch, 1)));
        }
        EXPECT_EQ(hexLower(s256.finish()), c.sha256);
        EXPECT_EQ(hexLower(s512.finish()), c.sha512);
    }
}

// The prefix pair is tried in both orders, so a comparison that stops at the length of either
// argument would be noticed. Two empty inputs count as equal.
TEST(ConstantTimeEqual, NeedsEqualLengthAndBytes) {
    EXPECT_TRUE(constantTimeEqual(bytesOf("abc"), bytesOf("abc")));
    EXPECT_TRUE(constantTimeEqual(bytesOf(""), bytesOf("")));
    EXPECT_FALSE(constantTimeEqual(bytesOf("abc"), bytesOf("abd")));
    EXPECT_FALSE(constantTimeEqual(bytesOf("abc"), bytesOf("abcd")));
    EXPECT_FALSE(constantTimeEqual(bytesOf("abcd"), bytesOf("abc")));
    EXPECT_FALSE(constantTimeEqual(bytesOf(""), bytesOf("a")));
}

}  // namespace
}  // namespace orvo::crypto
