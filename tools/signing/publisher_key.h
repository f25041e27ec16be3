// The publisher's signing key, wherever it lives, with everything the clients derive from it:
// the pinned constant built into them and the key identifier every manifest must carry.
//
// A key lives in a PEM file (--private-key FILE) or in a PKCS#11 token (--pkcs11-module LIB
// --token-label T --key-label K). The token's PIN comes from --pin-file FILE or else from the
// environment variable ORVO_PKCS11_PIN; it is never a command-line argument.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "arguments.h"
#include "crypto.h"
#include "pkcs11_token.h"
#include "result.h"

namespace orvo::tool {

inline constexpr std::string_view kPinVariable = "ORVO_PKCS11_PIN";

// The options that name a key, with their dashes, for parseArguments.
inline constexpr std::string_view kKeyOptions[] = {"--private-key", "--pkcs11-module", "--token-label", "--key-label",
                                                   "--pin-file"};

// What the clients see of a key: the public key, its pinned constant and its key identifier.
struct publicIdentity {
    crypto::Ed25519PublicKey publicKey{};
    std::string pinnedConstant;  // base64 of the DER SubjectPublicKeyInfo
    std::string keyId;           // as the clients compute it from the pinned constant
};

// The key identifier comes from the clients' own pinnedKey, so it cannot drift from theirs.
Result<publicIdentity> identityOf(const crypto::Ed25519PublicKey& publicKey);

// Where the key is, as the command line says.
struct keyLocation {
    std::optional<std::string> pemFile;
    // Used when pemFile is empty.
    std::string modulePath;
    std::string tokenLabel;
    std::string keyLabel;
    std::optional<std::string> pinFile;
};

// Exactly one of --private-key and --pkcs11-module; the token options only with the latter, and
// then --token-label and --key-label both. The errors are usage errors.
Result<keyLocation> keyLocationFrom(const parsedArguments& parsed);

// "pinned key: ...\nkey id: ...\n": what keygen and pubkey print, one prefix per line so that a
// script can pick either with sed.
std::string identityLines(const publicIdentity& identity);

// A token key needs its PIN to sign or to be made: from --pin-file, or else from the environment.
// Fails with a usage error text when neither gives one.
Status requirePin(const keyLocation& where);

// Makes the process non-dumpable before it holds a PIN or a private key: no core dump, and no
// other process of the same user can attach to it or read its memory and environment through
// /proc. Called first by every command that reads a key.
Status keepProcessPrivate();

// A session with the token of `where`, logged in when a PIN is given (--pin-file or the
// environment); without one, only the token's public objects are seen. ORVO_PKCS11_PIN is taken
// out of the environment here, read or not, and its bytes wiped.
Result<std::unique_ptr<tokenSession>> openToken(const keyLocation& where, bool readWrite);

// Whoever can open a read/write session on a token can replace a public object without the PIN;
// only the private key tells which public key is the real one. A random challenge is signed with
// the private key labelled `keyLabel` and must verify against `publicKey`; the error says they
// do not belong together. Needs a logged-in session.
Status proveTokenKeyPair(tokenSession& token, std::string_view keyLabel, const crypto::Ed25519PublicKey& publicKey);

class signingKey {
public:
    // Reads a PEM file or opens the token key that `where` names.
    static Result<signingKey> open(const keyLocation& where);

    const publicIdentity& identity() const { return identity_; }

    // For a token key, proveTokenKeyPair on its two halves; a key file's public key is derived
    // from the private key and needs no proof.
    Status proveKeyPair() const;

    // A token's signature is checked against the token's public key before it is used, so a
    // private and a public key that do not belong together are noticed here.
    Result<crypto::Ed25519Signature> sign(std::span<const std::uint8_t> message) const;

private:
    publicIdentity identity_;
    std::optional<crypto::Ed25519Seed> seed_;
    std::unique_ptr<tokenSession> token_;
    std::string keyLabel_;
};

// A new private key: 32 bytes straight from the operating system's random source
// (getrandom(2)), which blocks only until the kernel's pool has been seeded once after boot.
Result<crypto::Ed25519Seed> newSeed();

// Reads and parses a private key file written by keygen (or any tool that writes the same form).
Result<crypto::Ed25519Seed> loadPrivateKeyFile(const std::string& path);

}  // namespace orvo::tool
