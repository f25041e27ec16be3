/*
 * Hashes, signs, verifies and draws random bytes by passing fixed-size arrays to libgcrypt and
 * copying its answers out. The library is brought up by initialize() before it is used; the
 * streaming hash objects do this in their constructors, and update and finish rely on it. The
 * Ed25519 functions describe keys, messages and signatures as S-expressions, held by local owners
 * that free them on return. Signing and verifying share one layout: R in the first 32 signature
 * bytes, S in the last 32.
 */
#include "crypto.h"

#include <gcrypt.h>

#include <algorithm>
#include <mutex>

namespace orvo::crypto {
namespace {

// The Ed25519 group order L, little-endian, as a signature stores S.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// Compares from byte 31, the most significant, downwards, and the first byte that differs decides.
// With s[31] = 0x0f the answer is true at once; with 0x10 the search goes on to s[30], where the
// order holds 0, so a larger value there means false. The caller must pass at least 32 bytes.
bool scalarBelowGroupOrder(std::span<const std::uint8_t> s) {
    for (std::size_t i = 32; i-- > 0;) {
        if (s[i] != kGroupOrder[i]) return s[i] < kGroupOrder[i];
    }
    return false;  // equal to L
}

std::string libraryError(std::string_view context, gcry_error_t err) {
    std::string text(context);
    text += ": ";
    text += gcry_strerror(err);
    return text;
}

// Owns one S-expression, so the functions below can return early without leaking it. Releasing a
// null value does nothing, which covers a build that failed. Do not copy one: two owners would
// release the same expression twice.
struct Sexp {
    gcry_sexp_t value = nullptr;
    ~Sexp() { gcry_sexp_release(value); }
};

}  // namespace

void initialize() {
    static std::once_flag once;
    // Threads that arrive during the first call wait here until it ends, so none finds the library
    // half set up.
    std::call_once(once, [] {
        // The library decides on FIPS mode while it initialises, from LIBGCRYPT_FORCE_FIPS_MODE
        // and from files (/etc/gcrypt/fips_enabled, /proc/sys/crypto/fips_enabled) that on
        // Windows would resolve on the current drive, where any local user may create them (the
        // Windows executables refuse such paths: src/windows/unix_paths.cc). FIPS mode
        // refuses Ed25519, so every genuine release would be refused, and finishing the
        // initialisation in it runs self-tests that start the entropy gatherer, which loads DLLs
        // by name. NO_FIPS_MODE is honoured only between the first initialisation and
        // INITIALIZATION_FINISHED (sent earlier, the checks still run), so it goes exactly there.
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_NO_FIPS_MODE, 0);
        // Only public keys and digests are handled at run time; the publisher tool's private
        // seed lives in ordinary memory for the few milliseconds it takes to sign.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

// A view, not a copy: it must not outlive the characters behind `text`.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Sha256::Sha256() {
    initialize();
    gcry_md_hd_t h = nullptr;
    gcry_md_open(&h, GCRY_MD_SHA256, 0);
    handle_ = h;
}
Sha256::~Sha256() { gcry_md_close(static_cast<gcry_md_hd_t>(handle_)); }
void Sha256::update(std::span<const std::uint8_t> data) {
    gcry_md_write(static_cast<gcry_md_hd_t>(handle_), data.data(), data.size());
}
Sha256Digest Sha256::finish() {
    Sha256Digest out{};
    // Reading the digest also finalises the hash. The pointer leads into memory the handle owns,
    // so the bytes are copied out before the destructor closes it.
    const unsigned char* d = gcry_md_read(static_cast<gcry_md_hd_t>(handle_), GCRY_MD_SHA256);
    std::copy_n(d, out.size(), out.begin());
    return out;
}

Sha512::Sha512() {
    initialize();
    gcry_md_hd_t h = nullptr;
    gcry_md_open(&h, GCRY_MD_SHA512, 0);
    handle_ = h;
}
Sha512::~Sha512() { gcry_md_close(static_cast<gcry_md_hd_t>(handle_)); }
void Sha512::update(std::span<const std::uint8_t> data) {
    gcry_md_write(static_cast<gcry_md_hd_t>(handle_), data.data(), data.size());
}
Sha512Digest Sha512::finish() {
    Sha512Digest out{};
    const unsigned char* d = gcry_md_read(static_cast<gcry_md_hd_t>(handle_), GCRY_MD_SHA512);
    std::copy_n(d, out.size(), out.begin());
    return out;
}

Sha256Digest sha256(std::span<const std::uint8_t> data) {
    initialize();
    Sha256Digest out{};
    gcry_md_hash_buffer(GCRY_MD_SHA256, out.data(), data.data(), data.size());
    return out;
}

Sha512Digest sha512(std::span<const std::uint8_t> data) {
    initialize();
    Sha512Digest out{};
    gcry_md_hash_buffer(GCRY_MD_SHA512, out.data(), data.data(), data.size());
    return out;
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
    // S and S + L satisfy the same curve equation, so without this test one signature could be
    // rewritten as a second valid one.
    if (!scalarBelowGroupOrder(std::span(signature).subspan(32))) return false;
    initialize();
    Sexp key, sig, data;
    if (gcry_sexp_build(&key.value, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                        static_cast<int>(publicKey.size()), publicKey.data()))
        return false;
    if (gcry_sexp_build(&sig.value, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                        signature.data() + 32))
        return false;
    // The raw message goes in, not a digest: with the eddsa flag the library does the SHA-512
    // hashing itself.
    if (gcry_sexp_build(&data.value, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                        static_cast<int>(message.size()), message.data()))
        return false;
    // Zero means the signature matches; any error code, not just a mismatch, gives false.
    return gcry_pk_verify(sig.value, data.value, key.value) == 0;
}

Result<Ed25519Seed> ed25519NewSeed() {
    initialize();
    Ed25519Seed seed{};
    // The very strong level is the library's grade for long-term keys; fillRandom asks for the
    // level below. The call returns no status, so there is no error to pass on.
    gcry_randomize(seed.data(), seed.size(), GCRY_VERY_STRONG_RANDOM);
    return seed;
}

void fillRandom(std::span<std::uint8_t> out) {
    initialize();
    gcry_randomize(out.data(), out.size(), GCRY_STRONG_RANDOM);
}

Result<Ed25519PublicKey> ed25519PublicKey(const Ed25519Seed& seed) {
    initialize();
    Sexp key;
    if (auto err = gcry_sexp_build(&key.value, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))",
                                   static_cast<int>(seed.size()), seed.data()))
        return fail(libraryError("cannot load Ed25519 private key", err));
    gcry_ctx_t ctx = nullptr;
    if (auto err = gcry_mpi_ec_new(&ctx, key.value, nullptr))
        return fail(libraryError("cannot load Ed25519 private key", err));
    // The key expression holds only the secret d, so asking for q makes the library compute the
    // public point, here in its EdDSA encoding. The last argument requests a copy, which is why q
    // is released below.
    gcry_mpi_t q = gcry_mpi_ec_get_mpi("q@eddsa", ctx, 1);
    // Starts as a failure and becomes a key only if a point of 256 bits (32 bytes) came back, so
    // both outcomes pass through the two releases.
    Result<Ed25519PublicKey> result = fail("cannot derive Ed25519 public key");
    unsigned int bits = 0;
    const void* point = q ? gcry_mpi_get_opaque(q, &bits) : nullptr;
    if (point && bits == 256) {
        Ed25519PublicKey out{};
        std::copy_n(static_cast<const std::uint8_t*>(point), out.size(), out.begin());
        result = out;
    }
    gcry_mpi_release(q);
    gcry_ctx_release(ctx);
    return result;
}

Result<Ed25519Signature> ed25519Sign(const Ed25519Seed& seed, std::span<const std::uint8_t> message) {
    initialize();
    Sexp key, data, sig;
    if (auto err = gcry_sexp_build(&key.value, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))",
                                   static_cast<int>(seed.size()), seed.data()))
        return fail(libraryError("cannot load Ed25519 private key", err));
    if (auto err = gcry_sexp_build(&data.value, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                                   static_cast<int>(message.size()), message.data()))
        return fail(libraryError("cannot prepare message for signing", err));
    if (auto err = gcry_pk_sign(&sig.value, data.value, key.value))
        return fail(libraryError("Ed25519 signing failed", err));
    Ed25519Signature out{};
    for (auto [name, offset] : {std::pair{"r", 0}, std::pair{"s", 32}}) {
        // The token found is a new expression and `bytes` points into it, so `part` must live
        // until the copy is done. Item 0 of the token is its name, item 1 the value.
        Sexp part;
        part.value = gcry_sexp_find_token(sig.value, name, 0);
        std::size_t length = 0;
        const char* bytes = part.value ? gcry_sexp_nth_data(part.value, 1, &length) : nullptr;
        if (!bytes || length != 32) return fail("Ed25519 signing gave a malformed signature");
        std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes), 32, out.begin() + offset);
    }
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
