/*
 * Turns one executable into a text report of what it was built with. The file is read once, each
 * chunk being both hashed and kept; the kept bytes are then parsed as a Windows image, from which
 * the build information block, the signature and the version resource are taken. Whatever makes
 * the report impossible returns a failure before the first line is composed, so a report is either
 * complete or not printed. Text taken from the file passes through one escaping helper on its way
 * out.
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

// Text from the file, made safe for a terminal: control characters are shown as \xNN.
std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the test below as
        // control characters. The cast keeps them above 0x7f, so UTF-8 text comes through
        // unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            // The high four bits give the first digit and the low four the second: the escape byte
            // 0x1b gives 1 and 11, shown as \x1b.
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// Whether the file carries an Authenticode signature and who signed it; the chain and the
// timestamp are verify-exe's.
std::string signatureLine(const windowsExecutable& image) {
    // A signature that cannot be read does not fail the command: the error's message becomes the
    // value of the line, and the rest of the report still appears.
    const auto found = findSignature(image);
    if (!found.ok()) return found.error().message;
    if (found->state == signatureState::absent) return "none";
    const auto signer = found->signature->signer();
    std::string text = signer.ok() ? "signed by " + signer->subject + " (issuer " + signer->issuer + ")" : signer.error().message;
    // Added after either text above, so a signer is not shown without the warning when the digest
    // differs.
    if (found->state == signatureState::notMatching) text += "; its image digest does not match the file";
    return text;
}

}  // namespace

outcome runInspect(std::span<const std::string> args) {
    const auto parsed = parseArguments(args, {}, 1);
    if (!parsed.ok()) return usageError(parsed.error().message);
    if (parsed->help) return success(std::string(kHelp));
    if (parsed->positionals.empty()) return usageError("missing the executable to inspect");
    const std::string& path = parsed->positionals.front();
    const std::string name = quoteForMessage(path);

    // The parsed image and the block's text are views into this buffer, so it must outlive them
    // and must not grow after the parse.
    std::vector<std::uint8_t> bytes;
    crypto::Sha256 digest;
    const auto size = streamRegularFile({}, "executable", path, kMaxExecutableBytes,
                                        kExecutableLimitNote,
                                        [&](std::span<const std::uint8_t> chunk) {
                                            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
                                            digest.update(chunk);
                                        });
    if (!size.ok()) return failure(size.error().message);

    const auto image = windowsExecutable::parse(bytes);
    if (!image.ok()) return failure(name + " is not a Windows executable: " + image.error().message);
    const auto block = image->resource(kBuildInfoResourceType, kBuildInfoResourceId);
    if (!block.ok()) return failure(name + " is not a Windows executable: " + block.error().message);
    // Two levels of answer: the check above catches a damaged resource tree, this one an intact
    // executable that has no such block.
    if (!*block)
        return failure(name + " carries no Orvo build information: it is not an orvo-setup.exe or orvo-updater.exe of this build");
    const std::string_view blockText(reinterpret_cast<const char*>((*block)->data()), (*block)->size());
    const auto info = parseBuildInfo(blockText);
    if (!info.ok()) return failure(name + ": " + info.error().message);
    const auto key = pinnedKey(info->pinnedKey);
    if (!key.ok()) return failure(name + " pins an unusable key: " + key.error().message);
    const auto version = image->version();
    if (!version.ok()) return failure(name + ": " + version.error().message);

    std::string out;
    const auto line = [&out](std::string_view field, std::string_view value) {
        out += field;
        out += ": ";
        out += printable(value);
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
        // The line helper escapes only the value, so the field name, which here also comes from
        // the file, is escaped by hand.
        for (const auto& [field, value] : (*version)->strings) line("version." + printable(field), value);
    }
    return success(std::move(out));
}

}  // namespace orvo::tool
