// SHA-256, SHA-512 and Ed25519 (RFC 8032) on top of libgcrypt. No primitive is written here;
// this unit only adapts the library to fixed-size types and adds the checks RFC 8032 demands
// that the library does not make itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

// Brings the library up once per process; safe to call from several threads and again later.
// Every other function here calls it itself.
void initialize();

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
    void* handle_;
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
    void* handle_;
};

Sha256Digest sha256(std::span<const std::uint8_t> data);
Sha512Digest sha512(std::span<const std::uint8_t> data);

// Lowercase hexadecimal, two digits a byte.
std::string hexLower(std::span<const std::uint8_t> bytes);

// Plain Ed25519 (no context, no pre-hashing). Rejects a signature whose scalar S is not below
// the group order, whatever the library would say, so that no signature is malleable.
bool ed25519Verify(const Ed25519PublicKey& publicKey, std::span<const std::uint8_t> message,
                   const Ed25519Signature& signature);

// Publisher side only.
Result<Ed25519Seed> ed25519NewSeed();
Result<Ed25519PublicKey> ed25519PublicKey(const Ed25519Seed& seed);
Result<Ed25519Signature> ed25519Sign(const Ed25519Seed& seed, std::span<const std::uint8_t> message);
// Unpredictable bytes, for challenges and nonces (not for keys: ed25519NewSeed).
void fillRandom(std::span<std::uint8_t> out);

// Equal length and equal bytes, in time that does not depend on where the first difference is.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace orvo::crypto
