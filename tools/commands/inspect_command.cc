/*
 * Reports what one Windows executable was built with. The file is read once, in chunks that feed
 * both a SHA-256 and a memory buffer, and the build information, signature and version resource
 * are then taken from that buffer. A problem with the build information, the pinned key or the
 * version resource ends the command with a failure, while a problem with the signature is only
 * written into its own line of the report.
 */
#include <vector>

#include "arguments.h"
#include "build_info.h"
#include "commands.h"
#include "local_files.h"
#include "manifest.h"
#include "release_executable.h"
#include "windows_executable.h"

namespace orvo::tool {
namespace {

constexpr std::string_view kHelp =
    "Usage:\n"
    "  orvo-release inspect FILE.exe\n"
    "\n"
    "Prints what an orvo-setup.exe or orvo-updater.exe was built with, read from the file on any\n"
    "system: its SHA-256 (what a signed manifest pins), its role, release origin, pinned key and\n"
    "key id (from the executable's build information block), its Authenticode signer (or none;\n"
    "verify-exe checks the signature), and its version resource. Sign only\n"
    "executables built for the right origin and key.\n"
    "\n"
    "Exit codes: 0 printed, 1 not such an executable (one line says why), 2 usage error.\n";

// Whether the file carries an Authenticode signature and who signed it; the chain and the
// timestamp are verify-exe's.
std::string signatureLine(const windowsExecutable& image) {
    // A signature that cannot be read gives its error as the text, so the rest of the report still
    // prints. The signer is asked for only once the absent state is ruled out.
    const auto found = findSignature(image);
    if (!found.ok()) return found.error().message;
    if (found->state == signatureState::absent) return "none";
    const auto signer = found->signature->signer();
    std::string text = signer.ok() ? "signed by " + signer->subject + " (issuer " + signer->issuer + ")" : signer.error().message;
    // Added after either text above, so a mismatch shows even when the signer could not be read.
    if (found->state == signatureState::notMatching) text += "; its image digest does not match the file";
    return text;
}

}  // namespace

outcome runInspect(const toolContext&, std::span<const std::string> args) {
    const auto parsed = parseArguments(args, {}, 1);
    if (!parsed.ok()) return usageError(parsed.error().message);
    if (parsed->help) return success(std::string(kHelp));
    // The parser is only given an upper limit of one file, so an empty list is caught here, after
    // --help, which needs no file.
    if (parsed->positionals.empty()) return usageError("missing the executable to inspect");
    const std::string& path = parsed->positionals.front();
    const std::string name = quoteForMessage(path);

    std::vector<std::uint8_t> bytes;
    crypto::Sha256 digest;
    // Hashing and buffering the same chunks ties the printed SHA-256 to the exact bytes parsed
    // below, even if the file on disk changes afterwards.
    const auto size = streamRegularFile({}, "executable", path, kMaxExecutableBytes,
                                        kExecutableLimitNote,
                                        [&](std::span<const std::uint8_t> chunk) {
                                            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
                                            digest.update(chunk);
                                        });
    if (!size.ok()) return failure(size.error().message);

    const auto info = readBuildInformation(bytes, name);
    if (!info.ok()) return failure(info.error().message);
    const auto key = pinnedKey(info->pinnedKey);
    if (!key.ok()) return failure(name + " pins an unusable key: " + key.error().message);
    // It parsed above.
    const auto image = windowsExecutable::parse(bytes);
    // An error here fails the command, but a result holding no version does not: the version lines
    // are then left out.
    const auto version = image->version();
    if (!version.ok()) return failure(name + ": " + version.error().message);

    std::string out;
    // Escapes the value but not the field, so a field name that comes from the file must be
    // escaped by the caller.
    const auto line = [&out](std::string_view field, std::string_view value) {
        out += field;
        out += ": ";
        out += escapeForMessage(value);
        out += '\n';
    };
    line("sha256", crypto::hexLower(digest.finish()));
    line("role", info->role);
    line("releaseOrigin", info->releaseOrigin);
    line("pinnedKey", info->pinnedKey);
    line("keyId", key->keyId);
    line("authenticode", signatureLine(*image));
    if (*version) {
        line("fileVersion", (*version)->fileVersion);
        line("productVersion", (*version)->productVersion);
        // An entry named Comments with the value beta prints as "version.Comments: beta".
        for (const auto& [field, value] : (*version)->strings) line("version." + escapeForMessage(field), value);
    }
    return success(std::move(out));
}

}  // namespace orvo::tool
