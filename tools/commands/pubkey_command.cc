/*
 * Prints the identity of an existing key, in a file or a token, through the same identityLines as
 * keygen, so both commands give the same format. The key must be opened and its two halves proved
 * to match before anything is returned for printing.
 */
#include "arguments.h"
#include "commands.h"
#include "publisher_key.h"

namespace orvo::tool {
namespace {

constexpr std::string_view kHelp =
    "Usage:\n"
    "  orvo-release pubkey --private-key FILE\n"
    "  orvo-release pubkey --pkcs11-module LIB --token-label T --key-label K [--pin-file F]\n"
    "\n"
    "Prints the pinned key and the key id of an existing key, as keygen did when it made it:\n"
    "\"pinned key: ...\" and \"key id: ...\". A token key needs its PIN (--pin-file F or the\n"
    "environment variable ORVO_PKCS11_PIN): its private half signs a random challenge that must\n"
    "verify with the public half, since anyone who can write to the token could replace a\n"
    "public key without the PIN. When they do not belong together, nothing is printed.\n"
    "\n"
    "Exit codes: 0 printed, 1 failed, 2 usage error.\n";

}  // namespace

outcome runPubkey(const toolContext&, std::span<const std::string> args) {
    const auto parsed = parseArguments(args, kKeyOptions, 0);
    if (!parsed.ok()) return usageError(parsed.error().message);
    if (parsed->help) return success(std::string(kHelp));
    const auto where = keyLocationFrom(*parsed);
    if (!where.ok()) return usageError(where.error().message);
    // Called for file keys as well as token keys, unlike in keygen, where the file path has
    // already returned.
    if (auto pin = requirePin(*where); !pin.ok()) return usageError(pin.error().message);

    const auto key = signingKey::open(*where);
    if (!key.ok()) return failure(key.error().message);
    // Must stay ahead of the success line, or a public key that does not match the private one
    // could be printed and built into executables.
    if (auto proved = key->proveKeyPair(); !proved.ok()) return failure(proved.error().message);
    return success(identityLines(key->identity()));
}

}  // namespace orvo::tool
