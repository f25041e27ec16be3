/*
 * Makes a new Ed25519 key pair, either in a private key file or inside a PKCS#11 token, and
 * returns the lines that identify its public key. The arguments decide between the two routes, and
 * both end in the same identity lines. Each route also attaches a callback to its outcome for the
 * case that those lines cannot be written: the file route deletes its new key, the token route
 * keeps it. Bad arguments become usage errors, later problems plain failures.
 */
#include "arguments.h"
#include "commands.h"
#include "local_files.h"
#include "private_key_pem.h"
#include "publisher_key.h"

namespace orvo::tool {
namespace {

constexpr std::string_view kHelp =
    "Usage:\n"
    "  orvo-release keygen --private-key FILE\n"
    "  orvo-release keygen --pkcs11-module LIB --token-label T --key-label K [--pin-file F]\n"
    "\n"
    "Makes the publisher's Ed25519 key pair and prints the pinned key to build into the\n"
    "executables (-DORVO_PINNED_KEY) and its key id, as \"pinned key: ...\" and \"key id: ...\".\n"
    "\n"
    "  --private-key FILE   writes the private key to FILE (PKCS#8 PEM, readable by its owner\n"
    "                       only). FILE must not exist; it appears whole or not at all.\n"
    "  --pkcs11-module LIB  makes the key pair inside a PKCS#11 token instead: LIB is the path of\n"
    "                       the token's module; the private key is sensitive, never extractable\n"
    "                       and only signs. A key label already in the token is refused.\n"
    "  --token-label T      the label of the token\n"
    "  --key-label K        the label of the new key pair\n"
    "  --pin-file F         the token's user PIN, the first line of F; without it the PIN is\n"
    "                       taken from the environment variable ORVO_PKCS11_PIN\n"
    "\n"
    "Exit codes: 0 made, 1 failed, 2 usage error.\n";

// The pair has to exist in the token before its public key is known, so the proof and the identity
// come after creation here, the reverse of keygenInFile.
outcome keygenInToken(const keyLocation& where) {
    auto token = openToken(where, true);
    if (!token.ok()) return failure(token.error().message);
    auto publicKey = (*token)->generateEd25519(where.keyLabel);
    if (!publicKey.ok()) return failure(publicKey.error().message);
    // The pinned key printed below is the one the new private key's signatures verify with.
    if (auto proved = proveTokenKeyPair(**token, where.keyLabel, *publicKey); !proved.ok())
        return failure(proved.error().message);
    auto identity = identityOf(*publicKey);
    if (!identity.ok()) return failure(identity.error().message);
    outcome printed = success(identityLines(*identity));
    // Nothing is deleted by this callback; it only supplies text, because the pinned key can still
    // be read from the token later.
    printed.undoIfUnwritten = [] {
        return std::string("; the key stays in the token, and orvo-release pubkey prints its pinned key");
    };
    return printed;
}

outcome keygenInFile(const std::string& path) {
    // Everything that could fail is done before the file exists, so that a failure after its
    // creation can only be an I/O error.
    const auto seed = newSeed();
    if (!seed.ok()) return failure(seed.error().message);
    // The public key comes from the same seed that is written as PEM below, so the printed
    // identity belongs to that file.
    const auto publicKey = crypto::ed25519PublicKey(*seed);
    if (!publicKey.ok()) return failure(publicKey.error().message);
    const auto identity = identityOf(*publicKey);
    if (!identity.ok()) return failure(identity.error().message);

    auto written = writeNewPrivateFile("private key file", path, privateKeyPem(*seed));
    if (!written.ok()) return failure(written.error().message);
    outcome printed = success(identityLines(*identity));
    // A key whose pinned key nobody saw cannot be built into anything; keeping it would only make
    // the next run refuse to replace it.
    printed.undoIfUnwritten = [file = *written] {
        // Removal can fail too, and the message then says that the private key is still on disk.
        return removeCreatedFile(file) ? "; the new private key file " + quoteForMessage(file.path) + " was removed"
                                       : "; the new private key file " + quoteForMessage(file.path) + " could not be removed";
    };
    return printed;
}

}  // namespace

outcome runKeygen(const toolContext&, std::span<const std::string> args) {
    const auto parsed = parseArguments(args, kKeyOptions, 0);
    if (!parsed.ok()) return usageError(parsed.error().message);
    // Help is answered before the key location is read, so --help works without any key option.
    if (parsed->help) return success(std::string(kHelp));
    const auto where = keyLocationFrom(*parsed);
    if (!where.ok()) return usageError(where.error().message);
    if (where->pemFile) return keygenInFile(*where->pemFile);
    // Checked before the token is opened, so a missing PIN is a usage error (exit code 2), not a
    // failure (1).
    if (auto pin = requirePin(*where); !pin.ok()) return usageError(pin.error().message);
    return keygenInToken(*where);
}

}  // namespace orvo::tool
