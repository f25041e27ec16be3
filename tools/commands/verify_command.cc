/*
 * Checks one manifest file against a pinned key and prints the fields of the release it describes.
 * runVerify settles the options, the key and the time, then hands the raw bytes to verifyManifest;
 * describe is used only for a release that was accepted. A refusal gives the message from
 * verifyManifest first and, when refusalDetail has something to add, a second line.
 */
#include "arguments.h"
#include "commands.h"
#include "local_files.h"
#include "manifest.h"
#include "manifest_fields.h"
#include "time_stamp.h"

namespace orvo::tool {
namespace {

constexpr std::string_view kHelp =
    "Usage:\n"
    "  orvo-release verify --pinned-key B64 [--now UNIX] FILE\n"
    "\n"
    "Checks the manifest FILE exactly as the clients do, with the pinned key B64 that the\n"
    "executables carry, at the time --now (seconds since 1970; default: now), and prints the\n"
    "release it describes. On refusal it prints the clients' own message alone on the first line;\n"
    "a second line, starting \"orvo-release: \", names the key IDs expected and found when the key\n"
    "does not match, or says whether the manifest has expired or is not yet valid, and when.\n"
    "\n"
    "Exit codes: 0 accepted, 1 refused (the clients' message on standard error), 2 usage error.\n";

// Writes one "field: value" line per field in a fixed order. Each value goes through
// escapeForMessage, as the strings come from the file.
std::string describe(const signedRelease& r) {
    std::string out;
    const auto line = [&out](std::string_view field, const std::string& value) {
        out += field;
        out += ": ";
        out += escapeForMessage(value);
        out += '\n';
    };
    line("version", r.version);
    line("path", r.path);
    line("sha512", r.sha512);
    line("keyId", r.keyId);
    line("setupSha256", r.setupSha256);
    line("updaterSha256", r.updaterSha256);
    line("size", std::to_string(r.size));
    line("issuedAt", std::to_string(r.issuedAt));
    line("expiresAt", std::to_string(r.expiresAt));
    return out;
}

}  // namespace

outcome runVerify(const toolContext& context, std::span<const std::string> args) {
    static constexpr std::string_view kOptions[] = {"--pinned-key", "--now"};
    const auto parsed = parseArguments(args, kOptions, 1);
    if (!parsed.ok()) return usageError(parsed.error().message);
    if (parsed->help) return success(std::string(kHelp));
    const auto constant = requiredOption(*parsed, "--pinned-key");
    if (!constant.ok()) return usageError(constant.error().message);
    if (parsed->positionals.empty()) return usageError("missing the manifest file to verify");
    const auto now = optionalWholeNumber(*parsed, "--now", "seconds since 1970");
    if (!now.ok()) return usageError(now.error().message);

    const auto key = pinnedKey(*constant);
    if (!key.ok()) return usageError("invalid --pinned-key: " + key.error().message);
    // One byte more than a manifest may hold, as the client reads, so that an oversized file
    // meets the client's own length check instead of being cut to fit.
    const auto document = readAtMost("manifest", parsed->positionals.front(), kMaxManifestBytes + 1);
    // A file that cannot be read counts as a usage error, which keeps the failure exit code for
    // manifests that were read and refused.
    if (!document.ok()) return usageError(document.error().message);

    // Fixed once, so that the verdict and the detail on expiry below speak of the same moment.
    const std::int64_t checkedAt = now->value_or(context.nowUnixSeconds());
    const auto release = verifyManifest(crypto::bytesOf(*document), checkedAt, key->publicKey, key->keyId);
    if (!release.ok()) {
        // The client's message alone on its line, byte for byte, so that scripts can compare it.
        std::string err = release.error().message + "\n";
        // Works from the document's text, because a refused manifest leaves no release record to
        // take the details from.
        const std::string detail = refusalDetail(release.error(), *document, checkedAt, key->keyId);
        if (!detail.empty()) err += "orvo-release: " + detail + "\n";
        return {kExitFailure, {}, std::move(err)};
    }
    return success(describe(*release));
}

}  // namespace orvo::tool
