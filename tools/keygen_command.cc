#include "arguments.h"
#include "commands.h"
#include "local_files.h"
#include "private_key_pem.h"
#include "publisher_key.h"

namespace orvo::tool {

outcome runKeygen(std::span<const std::string> args) {
    static constexpr std::string_view kOptions[] = {"--private-key"};
    const auto parsed = parseArguments(args, kOptions, 0);
    if (!parsed.ok()) return usageError(parsed.error().message);
    const auto path = requiredOption(*parsed, "--private-key");
    if (!path.ok()) return usageError(path.error().message);

    // Everything that could fail is done before the file exists, so that a failure after its
    // creation can only be an I/O error.
    const auto seed = crypto::ed25519NewSeed();
    if (!seed.ok()) return failure(seed.error().message);
    const auto key = publisherKeyFor(*seed);
    if (!key.ok()) return failure(key.error().message);

    auto written = writeNewPrivateFile("private key file", *path, privateKeyPem(key->seed));
    if (!written.ok()) return failure(written.error().message);
    // Two prefixed lines so that a script can pick either with sed.
    outcome printed = success("pinned key: " + key->pinnedConstant + "\nkey id: " + key->keyId + "\n");
    // A key whose pinned key nobody saw cannot be built into anything; keeping it would only make
    // the next run refuse to replace it.
    printed.undoIfUnwritten = [file = *written] {
        return removeCreatedFile(file) ? "; the new private key file " + quoteForMessage(file.path) + " was removed"
                                       : "; the new private key file " + quoteForMessage(file.path) + " could not be removed";
    };
    return printed;
}

}  // namespace orvo::tool
