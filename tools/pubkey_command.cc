/*
 * Turns the key options into a key location, opens that key and returns its identity lines for
 * main to print; bad options end as usage errors, a key that cannot be opened as a failure.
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
    "\"pinned key: ...\" and \"key id: ...\". A token key is read without the PIN when its\n"
    "public half is a public object; with --pin-file or ORVO_PKCS11_PIN the session logs in.\n"
    "\n"
    "Exit codes: 0 printed, 1 failed, 2 usage error.\n";

}  // namespace

// Unlike sign, this does not call requirePin: a token whose public key is a public object can be
// read without a login, so a missing PIN is no usage error here.
outcome runPubkey(std::span<const std::string> args) {
    const auto parsed = parseArguments(args, kKeyOptions, 0);
    if (!parsed.ok()) return usageError(parsed.error().message);
    if (parsed->help) return success(std::string(kHelp));
    const auto where = keyLocationFrom(*parsed);
    if (!where.ok()) return usageError(where.error().message);

    const auto key = signingKey::open(*where);
    if (!key.ok()) return failure(key.error().message);
    return success(identityLines(key->identity()));
}

}  // namespace orvo::tool
