// The publisher's key pair inside a PKCS#11 token (a hardware security module, a smart card, a
// cloud HSM, or SoftHSM for tests), reached through the module's standard C interface. The
// private key is made inside the token and never leaves it: only its public half and signatures
// come out.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "crypto.h"
#include "result.h"

namespace orvo::tool {

// A token's user PIN. Its bytes are wiped when it goes away, and no message ever includes it.
class secretText {
public:
    secretText() = default;
    explicit secretText(std::string text) : text_(std::move(text)) {}
    secretText(const secretText&) = delete;
    secretText& operator=(const secretText&) = delete;
    secretText(secretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
    secretText& operator=(secretText&& other) noexcept;
    ~secretText() { wipe(); }

    std::string_view view() const { return text_; }

private:
    void wipe();
    std::string text_;
};

// One open session with one token, logged in as its user when a PIN was given. Everything is
// released in reverse order when it goes away.
class tokenSession {
public:
    // Loads the module from `modulePath` and opens a session with the one token whose label is
    // `tokenLabel`. A PIN logs in as the token's user; without one only public objects are seen.
    static Result<std::unique_ptr<tokenSession>> open(const std::string& modulePath, std::string_view tokenLabel,
                                                      const secretText* pin, bool readWrite);
    ~tokenSession();
    tokenSession(const tokenSession&) = delete;
    tokenSession& operator=(const tokenSession&) = delete;

    // Generates an Ed25519 key pair labelled `keyLabel`, both halves kept in the token, the private
    // one sensitive, never extractable and for signing only. A label that any object of the
    // token already has is refused.
    Result<crypto::Ed25519PublicKey> generateEd25519(std::string_view keyLabel);

    // The public half of the one Ed25519 key pair labelled `keyLabel`.
    Result<crypto::Ed25519PublicKey> publicKey(std::string_view keyLabel);

    // Signs with the private half of the one Ed25519 key labelled `keyLabel` (plain Ed25519,
    // CKM_EDDSA without parameters).
    Result<crypto::Ed25519Signature> sign(std::string_view keyLabel, std::span<const std::uint8_t> message);

    struct state;

private:
    explicit tokenSession(std::unique_ptr<state> s);
    std::unique_ptr<state> state_;
};

}  // namespace orvo::tool
