// SHA-256, SHA-512 and Ed25519 (RFC 8032) on top of nettle. No primitive is written here; this
// unit only adapts the library to fixed-size types. The library keeps no global state, reads no
// environment variable or file and runs nothing before main, so there is nothing to bring up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "result.h"

namespace orvo::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha512Digest = std::array<std::uint8_t, 64>;
using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Seed = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

std::span<const std::uint8_t> bytesOf(std::string_view text);

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::span<const std::uint8_t> data);
    // Only valid once; the object cannot be updated afterwards.
    Sha256Digest finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

class Sha512 {
public:
    Sha512();
    ~Sha512();
    Sha512(const Sha512&) = delete;
    Sha512& operator=(const Sha512&) = delete;
    void update(std::span<const std::uint8_t> data);
    Sha512Digest finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

Sha256Digest sha256(std::span<const std::uint8_t> data);
Sha512Digest sha512(std::span<const std::uint8_t> data);

// Lowercase hexadecimal, two digits a byte.
std::string hexLower(std::span<const std::uint8_t> bytes);

// Plain Ed25519 (no context, no pre-hashing), as RFC 8032 verifies: a public key or R that is no
// canonical point encoding, and an S not below the group order, are refused, so that no
// signature is malleable. Beyond RFC 8032, a public key of small order (the identity among them)
// verifies nothing, since under it signatures can be made without a private key. Any 32 bytes
// may be given as a key: the answer is false, never an abort.
bool ed25519Verify(const Ed25519PublicKey& publicKey, std::span<const std::uint8_t> message,
                   const Ed25519Signature& signature);

// Publisher side only (a new seed comes from the operating system: tools/signing).
Result<Ed25519PublicKey> ed25519PublicKey(const Ed25519Seed& seed);
Result<Ed25519Signature> ed25519Sign(const Ed25519Seed& seed, std::span<const std::uint8_t> message);

// Equal length and equal bytes, in time that does not depend on where the first difference is.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace orvo::crypto
