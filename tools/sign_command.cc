/*
 * Turns the options of the sign command into a signed release manifest. runSign first reads the
 * request, then checks the version and the validity window, opens the key, and only then hashes
 * the installer and the two executables into a release record. The key's identifier goes into that
 * record before it is signed, because it is part of what the clients compare. The finished text is
 * returned only after checkAsClient has read it back; a failing step ends the command with its
 * message and no manifest text.
 */
#include <optional>

#include "arguments.h"
#include "base64.h"
#include "commands.h"
#include "local_files.h"
#include "manifest.h"
#include "manifest_writer.h"
#include "publisher_key.h"
#include "time_stamp.h"
#include "version.h"

namespace orvo::tool {
namespace {

constexpr std::string_view kHelp =
    "Usage:\n"
    "  orvo-release sign KEY --installer FILE --setup-exe FILE --updater-exe FILE --version V\n"
    "                    [--issued-at UNIX] [--expires-at UNIX | --valid-days N]\n"
    "KEY is one of:\n"
    "  --private-key FILE\n"
    "  --pkcs11-module LIB --token-label T --key-label K [--pin-file F]\n"
    "\n"
    "Prints the signed release manifest for the installer and both executables; both signed texts\n"
    "are signed with the key, in the token for a token key (its PIN from --pin-file F or the\n"
    "environment variable ORVO_PKCS11_PIN). The manifest is the same whichever holds the key.\n"
    "\n"
    "  --installer FILE    the browser's installer, 1 MiB to 1 GiB\n"
    "  --setup-exe FILE    orvo-setup.exe as users get it (at most 64 MiB)\n"
    "  --updater-exe FILE  orvo-updater.exe as the browser ships it (at most 64 MiB)\n"
    "  --version V         the release version, 10.8.6 or newer\n"
    "  --issued-at UNIX    the start of validity, seconds since 1970 (default: now)\n"
    "  --expires-at UNIX   the end of validity, or\n"
    "  --valid-days N      its length in days (default 30); at most 90 days in all\n"
    "\n"
    "Every input must be a regular file. Nothing is printed unless the clients' own check accepts\n"
    "the manifest. Exit codes: 0 signed, 1 failed, 2 usage error.\n";

constexpr std::int64_t kSecondsPerDay = 86400;
// Used when neither --expires-at nor --valid-days is given: 30 * 86400 = 2592000 seconds.
constexpr std::int64_t kDefaultValidDays = 30;

// The options as given. An empty optional means the option was absent; chooseWindow fills in the
// defaults, and at most one of expiresAt and validDays is set once readSignRequest has succeeded.
struct signRequest {
    keyLocation key;
    std::string installer;
    std::string setupExe;
    std::string updaterExe;
    std::string version;
    std::optional<std::int64_t> issuedAt;
    std::optional<std::int64_t> expiresAt;
    std::optional<std::int64_t> validDays;
};

struct validityWindow {
    std::int64_t issuedAt = 0;
    std::int64_t expiresAt = 0;
};

struct installerFacts {
    std::int64_t size = 0;
    std::string sha512;  // canonical base64
};

// Collects the options without opening the key or reading the release files. runSign reports an
// error from here as a usage error (exit 2), whereas a bad version or window ends as a failure
// (exit 1).
Result<signRequest> readSignRequest(const parsedArguments& parsed) {
    signRequest request;
    auto key = keyLocationFrom(parsed);
    if (!key.ok()) return key.error();
    request.key = std::move(*key);
    if (auto pin = requirePin(request.key); !pin.ok()) return pin.error();
    // Pairs each option with the field it fills, so that one loop handles them all. The pointers
    // lead into the local request and are used only before it is returned.
    const std::pair<std::string_view, std::string*> required[] = {
        {"--installer", &request.installer}, {"--setup-exe", &request.setupExe},
        {"--updater-exe", &request.updaterExe}, {"--version", &request.version}};
    for (const auto& [name, target] : required) {
        auto value = requiredOption(parsed, name);
        if (!value.ok()) return value.error();
        *target = std::move(*value);
    }
    const std::pair<std::string_view, std::optional<std::int64_t>*> numbers[] = {
        {"--issued-at", &request.issuedAt}, {"--expires-at", &request.expiresAt}, {"--valid-days", &request.validDays}};
    for (const auto& [name, target] : numbers) {
        // The last argument names the unit, which differs only for --valid-days.
        auto value = optionalWholeNumber(parsed, name, name == "--valid-days" ? "days" : "seconds since 1970");
        if (!value.ok()) return value.error();
        *target = *value;
    }
    // chooseWindow looks at expiresAt first, so without this refusal a --valid-days given beside
    // it would be dropped silently.
    if (request.expiresAt && request.validDays) return fail("--expires-at and --valid-days cannot be used together");
    return request;
}

// The form is checked before the value, since the comparison below takes its result without
// testing for an error. With the 10.8.6 that the help text names as the oldest release, 10.8.5 is
// refused and 10.8.6 itself passes.
Status checkVersion(const std::string& version) {
    if (!versionParts(version).ok())
        return fail("--version " + quoteForMessage(version) +
                    " is not a release version: three dot-separated numbers without leading zeros, such as 10.9.0");
    // Both sides are valid release versions here, so the comparison cannot fail.
    if (compareVersions(version, kSecurityBaseline).value() < 0)
        return fail("release " + version + " is below the security baseline " + std::string(kSecurityBaseline) +
                    "; clients would refuse it");
    return {};
}

// The window the clients accept: it starts before it ends and lasts at most kMaxValiditySpan.
Result<validityWindow> chooseWindow(const signRequest& request, std::int64_t now) {
    const std::string tooLong = "the validity window is longer than the " + std::to_string(kMaxValiditySpan) +
                                " seconds (90 days) that clients accept";
    // The start is settled first, because a length in days is counted from it and not from the
    // present moment.
    validityWindow window{request.issuedAt.value_or(now), 0};
    if (request.expiresAt) {
        window.expiresAt = *request.expiresAt;
    } else {
        std::int64_t span = 0;
        // From 106751991167301 days on, the product no longer fits in 64 bits. Such a length is
        // far beyond the limit anyway, so it gets the same message as 91 days would.
        if (__builtin_mul_overflow(request.validDays.value_or(kDefaultValidDays), kSecondsPerDay, &span)) return fail(tooLong);
        // Issued at 1700000000 with the default length, the end is 1700000000 + 2592000 =
        // 1702592000. A start close to the largest 64-bit value has no such end and is refused
        // here.
        if (__builtin_add_overflow(window.issuedAt, span, &window.expiresAt))
            return fail("--issued-at " + std::to_string(window.issuedAt) + " leaves no room for a validity window");
    }
    // Equal times are refused too, so a length of 0 days ends here.
    if (window.expiresAt <= window.issuedAt)
        return fail("the release would expire (" + std::to_string(window.expiresAt) + ") no later than it is issued (" +
                    std::to_string(window.issuedAt) + "); clients would refuse it");
    // Exactly 90 days (7776000 seconds) passes; one second more does not. This also covers an
    // explicit --expires-at, which skipped the arithmetic above.
    if (window.expiresAt - window.issuedAt > kMaxValiditySpan) return fail(tooLong);
    return window;
}

Result<installerFacts> digestInstaller(const std::string& path) {
    // Filled chunk by chunk through the callback below, which refers to this local, so size and
    // digest come from the same single pass over the file.
    crypto::Sha512 digest;
    const std::string bounds =
        "clients accept " + std::to_string(kMinInstallerSize) + " to " + std::to_string(kMaxInstallerSize) + " bytes";
    // Streamed: an installer may be a gigabyte.
    const auto size = streamRegularFile("--installer", "installer", path, kMaxInstallerSize, bounds,
                                        [&digest](std::span<const std::uint8_t> chunk) { digest.update(chunk); });
    if (!size.ok()) return size.error();
    // The upper bound is handed to streamRegularFile, but the lower one can be tested only once
    // the whole size is known.
    if (*size < kMinInstallerSize)
        return fail("installer " + quoteForMessage(path) + " holds " + std::to_string(*size) + " bytes; " + bounds);
    // The 64 digest bytes become 88 base64 characters.
    return installerFacts{*size, encodeBase64(digest.finish())};
}

// Everything but the key identifier and the signatures, from the files and the request.
Result<signedRelease> describeRelease(const signRequest& request, const validityWindow& window) {
    // The record leaves here without a keyId; runSign must set it before signing.
    signedRelease record;
    record.version = request.version;
    record.path = releaseFileName(request.version);
    const auto installer = digestInstaller(request.installer);
    if (!installer.ok()) return installer.error();
    record.sha512 = installer->sha512;
    record.size = installer->size;
    const auto setup = executableSha256("--setup-exe", "setup executable", request.setupExe);
    if (!setup.ok()) return setup.error();
    record.setupSha256 = *setup;
    const auto updater = executableSha256("--updater-exe", "updater executable", request.updaterExe);
    if (!updater.ok()) return updater.error();
    record.updaterSha256 = *updater;
    record.issuedAt = window.issuedAt;
    record.expiresAt = window.expiresAt;
    return record;
}

}  // namespace

outcome runSign(std::span<const std::string> args) {
    static constexpr std::string_view kReleaseOptions[] = {"--installer", "--setup-exe",  "--updater-exe", "--version",
                                                           "--issued-at", "--expires-at", "--valid-days"};
    const auto parsed = parseArguments(args, optionList({kKeyOptions, kReleaseOptions}), 0);
    if (!parsed.ok()) return usageError(parsed.error().message);
    if (parsed->help) return success(std::string(kHelp));
    const auto request = readSignRequest(*parsed);
    if (!request.ok()) return usageError(request.error().message);
    // Cheap checks first, before a gigabyte is read.
    if (auto version = checkVersion(request->version); !version.ok()) return failure(version.error().message);
    // The clock is read once, before the key is opened and the files are hashed, so time spent on
    // those does not move the start of validity.
    const auto window = chooseWindow(*request, currentUnixSeconds());
    if (!window.ok()) return failure(window.error().message);
    // Opened ahead of the hashing, so that a wrong path, label or PIN is reported without first
    // reading the installer.
    const auto key = signingKey::open(request->key);
    if (!key.ok()) return failure(key.error().message);

    auto record = describeRelease(*request, *window);
    if (!record.ok()) return failure(record.error().message);
    // Has to precede signRelease, which signs the record as it stands.
    record->keyId = key->identity().keyId;
    const auto manifest =
        signRelease([&key](std::span<const std::uint8_t> message) { return key->sign(message); }, *record);
    if (!manifest.ok()) return failure(manifest.error().message);
    std::string text = manifestText(*manifest);
    // Whatever this tool emits, the clients must accept; anything else is a fault here.
    if (auto accepted = checkAsClient(text, *manifest, key->identity().publicKey); !accepted.ok())
        return failure("internal error: the clients would refuse this manifest: " + accepted.error().message);
    return success(std::move(text));
}

}  // namespace orvo::tool
