#include "publisher_key.h"

#include <string.h>  // explicit_bzero
#include <sys/prctl.h>
#include <sys/random.h>
#include <unistd.h>  // environ

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "local_files.h"
#include "manifest.h"
#include "private_key_pem.h"

namespace orvo::tool {
namespace {

// A PEM Ed25519 key is 119 bytes; anything much larger is some other file given by mistake.
constexpr std::size_t kMaxKeyFileBytes = 4096;
constexpr std::string_view kKeyFile = "private key file";
// PKCS#11 allows long PINs and passphrases; more than this is some other file given by mistake.
constexpr std::size_t kMaxPinBytes = 256;

// The PIN file's first line without its line end. Its content never appears in a message.
Result<secretText> readPin(const std::string& path) {
    auto text = readAtMost("PIN file", path, kMaxPinBytes + 2);
    if (!text.ok()) return text.error();
    secretText whole(std::move(*text));
    std::string_view pin = whole.view();
    pin = pin.substr(0, pin.find('\n'));
    if (pin.ends_with('\r')) pin.remove_suffix(1);
    const std::string name = "PIN file " + quoteForMessage(path);
    if (pin.size() > kMaxPinBytes) return fail(name + " holds more than " + std::to_string(kMaxPinBytes) + " bytes on its first line");
    if (pin.empty()) return fail(name + " is empty");
    return secretText(std::string(pin));
}

// The whole request from getrandom(2); a signal may cut a large request short, so it is asked
// again for the rest.
Status fillFromSystem(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(std::string("cannot read the system's random source: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    return {};
}

}  // namespace

Result<crypto::Ed25519Seed> newSeed() {
    crypto::Ed25519Seed seed{};
    if (auto filled = fillFromSystem(seed); !filled.ok()) return filled.error();
    return seed;
}

Result<publicIdentity> identityOf(const crypto::Ed25519PublicKey& publicKey) {
    publicIdentity identity{publicKey};
    identity.pinnedConstant = pinnedConstantFor(publicKey);
    auto pinned = pinnedKey(identity.pinnedConstant);
    if (!pinned.ok()) return pinned.error();
    identity.keyId = pinned->keyId;
    return identity;
}

std::string identityLines(const publicIdentity& identity) {
    return "pinned key: " + identity.pinnedConstant + "\nkey id: " + identity.keyId + "\n";
}

Result<keyLocation> keyLocationFrom(const parsedArguments& parsed) {
    keyLocation where;
    where.pemFile = parsed.option("--private-key");
    const auto module = parsed.option("--pkcs11-module");
    if (where.pemFile && module) return fail("--private-key and --pkcs11-module cannot be used together");
    if (!where.pemFile && !module) return fail("missing required option --private-key or --pkcs11-module");
    static constexpr std::string_view kTokenOptions[] = {"--token-label", "--key-label", "--pin-file"};
    if (where.pemFile) {
        for (const std::string_view name : kTokenOptions)
            if (parsed.option(name)) return fail(std::string(name) + " goes with --pkcs11-module, not with --private-key");
        return where;
    }
    where.modulePath = *module;
    auto token = requiredOption(parsed, "--token-label");
    if (!token.ok()) return token.error();
    auto key = requiredOption(parsed, "--key-label");
    if (!key.ok()) return key.error();
    where.tokenLabel = std::move(*token);
    where.keyLabel = std::move(*key);
    where.pinFile = parsed.option("--pin-file");
    return where;
}

namespace {

const char* pinVariable() { return std::getenv(std::string(kPinVariable).c_str()); }

// The PIN of the environment, taken out of it: a program that a module starts does not inherit
// it, and the bytes are wiped where they stand, since /proc/<pid>/environ and a core dump show
// the block the process started with whatever unsetenv does. getenv's choice among duplicate
// entries, the first, is the PIN; every entry is wiped.
std::optional<secretText> takePinVariable() {
    const std::string prefix = std::string(kPinVariable) + "=";
    std::optional<secretText> pin;
    bool first = true;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) continue;
        char* value = *entry + prefix.size();
        if (first && *value != '\0') pin.emplace(std::string(value));
        first = false;
        explicit_bzero(value, std::strlen(value));
    }
    ::unsetenv(std::string(kPinVariable).c_str());
    return pin;
}

// Signs in the token and checks the signature against the public key the caller trusts.
Result<crypto::Ed25519Signature> signInToken(tokenSession& token, std::string_view keyLabel,
                                             const crypto::Ed25519PublicKey& publicKey,
                                             std::span<const std::uint8_t> message) {
    auto signature = token.sign(keyLabel, message);
    if (!signature.ok()) return signature.error();
    if (!crypto::ed25519Verify(publicKey, message, *signature))
        return fail("the private and the public key labelled " + quoteForMessage(keyLabel) +
                    " in the token do not belong together; the public key may have been replaced");
    return signature;
}

}  // namespace

Status proveTokenKeyPair(tokenSession& token, std::string_view keyLabel, const crypto::Ed25519PublicKey& publicKey) {
    // Its own prefix, so that no manifest text could ever be what the token signs here.
    std::string challenge = "orvo-release key pair proof\n";
    std::array<std::uint8_t, 32> nonce{};
    if (auto filled = fillFromSystem(nonce); !filled.ok()) return filled;
    challenge.append(nonce.begin(), nonce.end());
    auto signature = signInToken(token, keyLabel, publicKey, crypto::bytesOf(challenge));
    if (!signature.ok()) return signature.error();
    return {};
}

Status requirePin(const keyLocation& where) {
    const char* variable = pinVariable();
    if (where.pemFile || where.pinFile || (variable && *variable)) return {};
    return fail("the token's PIN is needed: give --pin-file FILE or set " + std::string(kPinVariable));
}

Status keepProcessPrivate() {
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return fail(std::string("cannot keep other processes out of this one's memory: ") + std::strerror(errno));
    return {};
}

Result<std::unique_ptr<tokenSession>> openToken(const keyLocation& where, bool readWrite) {
    // Out of the environment even when --pin-file gives the PIN.
    std::optional<secretText> pin = takePinVariable();
    if (where.pinFile) {
        auto read = readPin(*where.pinFile);
        if (!read.ok()) return read.error();
        pin.emplace(std::move(*read));
    }
    return tokenSession::open(where.modulePath, where.tokenLabel, pin ? &*pin : nullptr, readWrite);
}

Result<crypto::Ed25519Seed> loadPrivateKeyFile(const std::string& path) {
    auto text = readAtMost(kKeyFile, path, kMaxKeyFileBytes + 1);
    if (!text.ok()) return text.error();
    const std::string name = std::string(kKeyFile) + " " + quoteForMessage(path);
    if (text->size() > kMaxKeyFileBytes) return fail(name + " is too large to be a private key");
    auto seed = parsePrivateKeyPem(*text);
    if (!seed.ok()) return fail("cannot use " + name + ": " + seed.error().message);
    return *seed;
}

Result<signingKey> signingKey::open(const keyLocation& where) {
    signingKey key;
    Result<crypto::Ed25519PublicKey> publicKey = crypto::Ed25519PublicKey{};
    if (where.pemFile) {
        auto seed = loadPrivateKeyFile(*where.pemFile);
        if (!seed.ok()) return seed.error();
        key.seed_ = *seed;
        publicKey = crypto::ed25519PublicKey(*seed);
    } else {
        auto token = openToken(where, false);
        if (!token.ok()) return token.error();
        key.token_ = std::move(*token);
        key.keyLabel_ = where.keyLabel;
        publicKey = key.token_->publicKey(where.keyLabel);
    }
    if (!publicKey.ok()) return publicKey.error();
    auto identity = identityOf(*publicKey);
    if (!identity.ok()) return identity.error();
    key.identity_ = std::move(*identity);
    return key;
}

Result<crypto::Ed25519Signature> signingKey::sign(std::span<const std::uint8_t> message) const {
    if (seed_) return crypto::ed25519Sign(*seed_, message);
    return signInToken(*token_, keyLabel_, identity_.publicKey, message);
}

Status signingKey::proveKeyPair() const {
    if (seed_) return {};
    return proveTokenKeyPair(*token_, keyLabel_, identity_.publicKey);
}

}  // namespace orvo::tool
