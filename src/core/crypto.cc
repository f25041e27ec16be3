#include "crypto.h"

#include <nettle/eddsa.h>
#include <nettle/sha2.h>

#include <algorithm>

namespace orvo::crypto {
namespace {

// The Ed25519 group order L, little-endian, as a signature stores S.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// The library refuses S >= L itself; the check stays here too, so that no change of the pinned
// library version can make a signature malleable unnoticed.
bool scalarBelowGroupOrder(std::span<const std::uint8_t> s) {
    for (std::size_t i = 32; i-- > 0;) {
        if (s[i] != kGroupOrder[i]) return s[i] < kGroupOrder[i];
    }
    return false;  // equal to L
}

// The points of order 1, 2, 4 and 8, by their y coordinate as a key stores it (the top bit,
// the sign of x, left out: both signs are such points). Under such a key [h]A is often the
// identity, and then R = the identity with S = 0 verifies for any message: RFC 8032 lets it pass,
// but no real publisher key is one, so a pinned key of small order verifies nothing.
constexpr std::array<std::uint8_t, 32> kSmallOrderY[] = {
    {0x01},  // the identity
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},  // order 2
    {0x00},  // order 4
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},  // order 8
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},  // order 8
};

bool smallOrder(const Ed25519PublicKey& key) {
    for (const auto& y : kSmallOrderY) {
        if (std::equal(key.begin(), key.end() - 1, y.begin()) && (key.back() & 0x7f) == y.back()) return true;
    }
    return false;
}

}  // namespace

// A view, not a copy: it must not outlive the characters behind `text`.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Sha256::State {
    sha256_ctx context;
};
Sha256::Sha256() : state_(std::make_unique<State>()) { sha256_init(&state_->context); }
Sha256::~Sha256() = default;
void Sha256::update(std::span<const std::uint8_t> data) { sha256_update(&state_->context, data.size(), data.data()); }
Sha256Digest Sha256::finish() {
    Sha256Digest out{};
    sha256_digest(&state_->context, out.size(), out.data());
    return out;
}

struct Sha512::State {
    sha512_ctx context;
};
Sha512::Sha512() : state_(std::make_unique<State>()) { sha512_init(&state_->context); }
Sha512::~Sha512() = default;
void Sha512::update(std::span<const std::uint8_t> data) { sha512_update(&state_->context, data.size(), data.data()); }
Sha512Digest Sha512::finish() {
    Sha512Digest out{};
    sha512_digest(&state_->context, out.size(), out.data());
    return out;
}

Sha256Digest sha256(std::span<const std::uint8_t> data) {
    Sha256 hash;
    hash.update(data);
    return hash.finish();
}

Sha512Digest sha512(std::span<const std::uint8_t> data) {
    Sha512 hash;
    hash.update(data);
    return hash.finish();
}

std::string hexLower(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

bool ed25519Verify(const Ed25519PublicKey& publicKey, std::span<const std::uint8_t> message,
                   const Ed25519Signature& signature) {
    if (!scalarBelowGroupOrder(std::span(signature).subspan(32)) || smallOrder(publicKey)) return false;
    return ed25519_sha512_verify(publicKey.data(), message.size(), message.data(), signature.data()) == 1;
}

Result<Ed25519PublicKey> ed25519PublicKey(const Ed25519Seed& seed) {
    Ed25519PublicKey out{};
    ed25519_sha512_public_key(out.data(), seed.data());
    return out;
}

Result<Ed25519Signature> ed25519Sign(const Ed25519Seed& seed, std::span<const std::uint8_t> message) {
    // The library derives the signature's scalar from the seed and takes the public key beside
    // it; a wrong public key would give a signature nobody can verify, so it is derived here.
    const Ed25519PublicKey publicKey = ed25519PublicKey(seed).value();
    Ed25519Signature out{};
    ed25519_sha512_sign(publicKey.data(), seed.data(), message.size(), message.data(), out.data());
    return out;
}

bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size()) return false;
    std::uint8_t diff = 0;
    // Differences pile up in `diff` and no byte ends the loop early: 0x5a against 0x5b leaves
    // 0x01, which later equal bytes cannot clear. Only unequal lengths return at once.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace orvo::crypto
