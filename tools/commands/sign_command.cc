/*
 * Turns the options of the sign command into one signed release manifest. runSign parses the
 * arguments, readSignRequest turns them into a signRequest, and signManifest does the work from
 * that request and the context alone, so a caller that already holds the executables' bytes can
 * enter there. signManifest settles version and validity window, opens the key, takes the digests
 * of both executables, streams the installer, signs, and puts the finished text through the
 * clients' check before returning it. The first step that fails ends the run with its error.
 * Problems met while reading options come out as usage errors, later ones as failures.
 */
#include <optional>

#include "arguments.h"
#include "base64.h"
#include "executable_verdict.h"
#include "build_agreement.h"
#include "commands.h"
#include "installer_role.h"
#include "local_files.h"
#include "manifest.h"
#include "manifest_writer.h"
#include "publisher_key.h"
#include "release_executable.h"
#include "sign.h"
#include "time_stamp.h"
#include "version.h"

namespace orvo::tool {
namespace {

constexpr std::string_view kHelp =
    "Usage:\n"
    "  orvo-release sign KEY --installer FILE --setup-exe FILE --updater-exe FILE --version V\n"
    "                    [--issued-at UNIX] [--expires-at UNIX | --valid-days N]\n"
    "                    [--allow-unsigned | --unchecked-executables] [--allow-untimestamped]\n"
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
    "Before signing, each executable's build information must show the role of its option, the\n"
    "signing key's pinned key and the same release origin as the other, and each must carry an\n"
    "Authenticode signature that verify-exe would not refuse for the file itself: one certificate\n"
    "table entry with nothing hidden in or after it, a SHA-256 image digest that matches the file,\n"
    "a valid signature value and a valid timestamp, the same for every nested signature. The\n"
    "manifest pins the files as users get them, so code signing comes first (the chains to the\n"
    "roots are verify-exe's to check).\n"
    "  --allow-unsigned         accept executables without an Authenticode signature, for a\n"
    "                           development release; standard error names them\n"
    "  --allow-untimestamped    accept Authenticode signatures without a timestamp\n"
    "  --unchecked-executables  skip these checks (test fixtures with stand-in files)\n"
    "\n"
    "Every input must be a regular file. Nothing is printed unless the clients' own check accepts\n"
    "the manifest. Exit codes: 0 signed, 1 failed, 2 usage error.\n";

constexpr std::int64_t kSecondsPerDay = 86400;
// Applies only when neither --expires-at nor --valid-days is given; 30 days come to 2592000
// seconds.
constexpr std::int64_t kDefaultValidDays = 30;

// Both ends are Unix seconds. chooseWindow hands one out only when expiresAt is later than
// issuedAt and at most kMaxValiditySpan after it.
struct validityWindow {
    std::int64_t issuedAt = 0;
    std::int64_t expiresAt = 0;
};

// Size and digest come from the same pass over the file, so they describe the same bytes.
struct installerFacts {
    std::int64_t size = 0;
    std::string sha512;  // canonical base64
};

// Stops at the first problem, so the user sees one message at a time. The bytes of setup and
// updater stay empty here, which makes checkExecutables read both files from their paths.
Result<signRequest> readSignRequest(const parsedArguments& parsed) {
    signRequest request;
    auto key = keyLocationFrom(parsed);
    if (!key.ok()) return key.error();
    request.key = std::move(*key);
    // An error from here reaches the user as a usage error; the same problem met later, in
    // signManifest, would count as a failed signing.
    if (auto pin = requirePin(request.key); !pin.ok()) return pin.error();
    // Each option is paired with the field it fills. The pointers aim into the local request, so
    // the table must not outlive it.
    const std::pair<std::string_view, std::string*> required[] = {
        {"--installer", &request.installer}, {"--setup-exe", &request.setup.path},
        {"--updater-exe", &request.updater.path}, {"--version", &request.version}};
    for (const auto& [name, target] : required) {
        auto value = requiredOption(parsed, name);
        if (!value.ok()) return value.error();
        *target = std::move(*value);
    }
    // These options may be left out. The optional that was read is assigned as it is, so
    // chooseWindow can still tell "not given" from a given 0.
    const std::pair<std::string_view, std::optional<std::int64_t>*> numbers[] = {
        {"--issued-at", &request.issuedAt}, {"--expires-at", &request.expiresAt}, {"--valid-days", &request.validDays}};
    for (const auto& [name, target] : numbers) {
        auto value = optionalWholeNumber(parsed, name, name == "--valid-days" ? "days" : "seconds since 1970");
        if (!value.ok()) return value.error();
        *target = *value;
    }
    // Both options set the end of the window. Without this refusal chooseWindow would take
    // --expires-at and silently drop the number of days.
    if (request.expiresAt && request.validDays) return fail("--expires-at and --valid-days cannot be used together");
    request.allowUnsigned = parsed.flag("--allow-unsigned");
    request.uncheckedExecutables = parsed.flag("--unchecked-executables");
    request.allowUntimestamped = parsed.flag("--allow-untimestamped");
    // One flag relaxes the signature check, the other skips it with all the rest, so together they
    // would leave unclear which was meant.
    if (request.allowUnsigned && request.uncheckedExecutables)
        return fail("--allow-unsigned and --unchecked-executables cannot be used together");
    return request;
}

// The form is checked before the age, because compareVersions needs two well-formed versions. A
// release equal to the baseline passes; only a lower one is refused.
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
    // The 0 is only a placeholder: both branches below set the end before it is used.
    validityWindow window{request.issuedAt.value_or(now), 0};
    if (request.expiresAt) {
        window.expiresAt = *request.expiresAt;
    } else {
        std::int64_t span = 0;
        // The number of days comes from the command line, so both the product and the sum are
        // checked for overflow, which would be undefined behaviour on signed integers. With
        // --issued-at 1700000000 and --valid-days 30 the span is 2592000 and the end 1702592000.
        if (__builtin_mul_overflow(request.validDays.value_or(kDefaultValidDays), kSecondsPerDay, &span)) return fail(tooLong);
        if (__builtin_add_overflow(window.issuedAt, span, &window.expiresAt))
            return fail("--issued-at " + std::to_string(window.issuedAt) + " leaves no room for a validity window");
    }
    // Equality is refused too, so a span of zero days, which puts the end on the start, gives an
    // error and not an empty window.
    if (window.expiresAt <= window.issuedAt)
        return fail("the release would expire (" + std::to_string(window.expiresAt) + ") no later than it is issued (" +
                    std::to_string(window.issuedAt) + "); clients would refuse it");
    // This catches an --expires-at too far away as well as too many days. A window of exactly
    // kMaxValiditySpan seconds passes, one second more does not.
    if (window.expiresAt - window.issuedAt > kMaxValiditySpan) return fail(tooLong);
    return window;
}

// Hashes and measures the installer in a single pass, without holding the whole file in memory.
Result<installerFacts> digestInstaller(const std::string& path) {
    crypto::Sha512 digest;
    const std::string bounds =
        "clients accept " + std::to_string(kMinInstallerSize) + " to " + std::to_string(kMaxInstallerSize) + " bytes";
    // Streamed: an installer may be a gigabyte.
    const auto size = streamRegularFile("--installer", "installer", path, kMaxInstallerSize, bounds,
                                        [&digest](std::span<const std::uint8_t> chunk) { digest.update(chunk); });
    if (!size.ok()) return size.error();
    // The lower limit can only be tested once the stream has ended and the size is known; the
    // upper one is handed to streamRegularFile. A file of exactly kMinInstallerSize bytes passes.
    if (*size < kMinInstallerSize)
        return fail("installer " + quoteForMessage(path) + " holds " + std::to_string(*size) + " bytes; " + bounds);
    return installerFacts{*size, encodeBase64(digest.finish())};
}

// Returned only when both executables have gone through, so a caller never sees one digest without
// the other.
struct executableDigests {
    std::string setup;
    std::string updater;
    std::vector<std::string> unsignedOptions;  // accepted without a signature (--allow-unsigned)
};

// The digests the manifest pins, once each executable has shown that it is the build of its
// option for this key and origin, signed as users will get it. A manifest over anything else
// would make every copy of the setup and every installed updater refuse to run.
Result<executableDigests> checkExecutables(const signRequest& request, const publicIdentity& signer) {
    // One row per executable, so that both take the same path through the loop. The file and
    // digest members are references: assigning s.digest fills digests.setup or digests.updater
    // even though the rows are const.
    struct slot {
        std::string_view option;
        std::string_view what;
        roleKind role;
        const signedExecutable& file;
        std::string& digest;
    };
    executableDigests digests;
    const slot slots[] = {{"--setup-exe", "setup executable", roleKind::setup, request.setup, digests.setup},
                          {"--updater-exe", "updater executable", roleKind::updater, request.updater,
                           digests.updater}};
    // The setup executable's origin is the release's: the updater must name the same.
    std::optional<std::string> releaseOrigin;
    // Taken from the key that is about to sign, since the clients check a manifest with the key
    // their executable carries. An executable built for another key would refuse this manifest.
    const pinnedPublicKey key{signer.publicKey, signer.keyId};
    for (const slot& s : slots) {
        // With the checks off and no bytes handed over, only the digest is needed, so the file is
        // neither parsed nor kept.
        if (request.uncheckedExecutables && !s.file.bytes) {
            auto digest = executableSha256(s.option, s.what, s.file.path);
            if (!digest.ok()) return digest.error();
            s.digest = std::move(*digest);
            continue;
        }
        // Bytes handed over by the caller win over the path and are hashed here, so the digest and
        // the checks below rest on the same content and the file on disk is not opened again.
        auto file = s.file.bytes ? Result<executableFile>(executableFile{{s.file.bytes->begin(), s.file.bytes->end()},
                                                                         crypto::hexLower(crypto::sha256(crypto::bytesOf(*s.file.bytes)))})
                                 : readExecutableFile(s.option, s.what, s.file.path);
        if (!file.ok()) return file.error();
        // Reached only with bytes from the caller, as the path case was dealt with above; the
        // digest is already known.
        if (request.uncheckedExecutables) {
            s.digest = file->sha256;
            continue;
        }
        const std::string name = std::string(s.option) + " " + quoteForMessage(s.file.path);
        const auto info = readBuildInformation(file->bytes, name);
        if (!info.ok()) return info.error();
        // It parsed above.
        const auto image = windowsExecutable::parse(file->bytes);
        // In the setup round releaseOrigin is still empty, so the origin is compared with itself
        // and holds. In the updater round it is the setup's: a setup for origin A and an updater
        // for origin B fail at --updater-exe. The order of the slots therefore matters.
        const expectedBuild expected{s.role, releaseOrigin.value_or(info->releaseOrigin),
                                     "the release origin of " + std::string(slots[0].option), key, "the signing key"};
        if (auto agrees = checkBuildAgreement(*info, name, expected); !agrees.ok()) return agrees.error();
        if (!releaseOrigin) releaseOrigin = info->releaseOrigin;
        // Only a table that was read without error and is absent counts as unsigned. A table that
        // cannot be read goes to the else branch and its signature checks, so --allow-unsigned
        // does not excuse a damaged signature.
        if (const auto table = image->certificateTable(); table.ok() && !*table) {
            if (!request.allowUnsigned)
                return fail(name + " has no Authenticode signature: sign it first, since the manifest pins the file as users " +
                            "get it (or pass --allow-unsigned for a development release)");
            digests.unsignedOptions.emplace_back(s.option);
        } else {
            // What verify-exe would refuse in the file itself; its chains need roots, and are
            // verify-exe's to judge.
            for (const checkLine& line : signatureFileChecks(*image, request.allowUntimestamped))
                if (!line.ok) return fail(name + ": " + line.check + ": " + line.detail);
        }
        s.digest = file->sha256;
    }
    return digests;
}

// Everything but the key identifier and the signatures, from the files and the request.
Result<signedRelease> describeRelease(const signRequest& request, const validityWindow& window,
                                      const executableDigests& executables) {
    // The record leaves here without a keyId; signManifest fills it in before signing.
    signedRelease record;
    record.version = request.version;
    // The published name is derived from the version alone, so what the installer file is called
    // on the local disk plays no part.
    record.path = releaseFileName(request.version);
    const auto installer = digestInstaller(request.installer);
    if (!installer.ok()) return installer.error();
    record.sha512 = installer->sha512;
    record.size = installer->size;
    record.setupSha256 = executables.setup;
    record.updaterSha256 = executables.updater;
    record.issuedAt = window.issuedAt;
    record.expiresAt = window.expiresAt;
    return record;
}

}  // namespace

Result<signResult> signManifest(const toolContext& context, const signRequest& request) {
    // Cheap checks first, before a gigabyte is read.
    if (auto version = checkVersion(request.version); !version.ok()) return version.error();
    // The clock is read once, and only serves as the start when the request names none.
    const auto window = chooseWindow(request, context.nowUnixSeconds());
    if (!window.ok()) return window.error();
    // The key has to be open before the executables are checked, because they are compared with
    // its identity.
    const auto key = signingKey::open(request.key);
    if (!key.ok()) return key.error();

    // The executables first: they are small, and a mistake there is the costly one.
    const auto executables = checkExecutables(request, key->identity());
    if (!executables.ok()) return executables.error();
    auto record = describeRelease(request, *window, *executables);
    if (!record.ok()) return record.error();
    // Must come before signRelease, which is given the record as a whole.
    record->keyId = key->identity().keyId;
    // Signing goes through a callback, so signRelease needs no knowledge of whether a file or a
    // token holds the key. The lambda refers to key, which must stay alive during the call.
    const auto manifest =
        signRelease([&key](std::span<const std::uint8_t> message) { return key->sign(message); }, *record);
    if (!manifest.ok()) return manifest.error();
    signResult result{manifestText(*manifest), manifest->record, {}};
    // Whatever this tool emits, the clients must accept; anything else is a fault here.
    if (auto accepted = checkAsClient(result.manifest, *manifest, key->identity().publicKey); !accepted.ok())
        return fail("internal error: the clients would refuse this manifest: " + accepted.error().message);
    // The two kinds of warning do not occur together: with the checks off, the loop in
    // checkExecutables moves on before it could add to unsignedOptions.
    if (request.uncheckedExecutables)
        result.warnings.push_back("--unchecked-executables: the executables' role, key, origin and Authenticode signature "
                                  "were not checked");
    for (const std::string& option : executables->unsignedOptions)
        result.warnings.push_back("the executable of " + option +
                                  " has no Authenticode signature (--allow-unsigned): a development release");
    return result;
}

outcome runSign(const toolContext& context, std::span<const std::string> args) {
    static constexpr std::string_view kReleaseOptions[] = {"--installer", "--setup-exe",  "--updater-exe", "--version",
                                                           "--issued-at", "--expires-at", "--valid-days"};
    static constexpr std::string_view kFlags[] = {"--allow-unsigned", "--allow-untimestamped", "--unchecked-executables"};
    const auto parsed = parseArguments(args, optionList({kKeyOptions, kReleaseOptions}), 0, kFlags);
    if (!parsed.ok()) return usageError(parsed.error().message);
    // Help is answered before the required options are looked for, so --help works without them.
    if (parsed->help) return success(std::string(kHelp));
    const auto request = readSignRequest(*parsed);
    if (!request.ok()) return usageError(request.error().message);
    const auto signedManifest = signManifest(context, *request);
    // What signManifest finds counts as a failure, exit code 1, even when an option caused it:
    // --version 10.9 has only two parts and ends here, not as a usage error.
    if (!signedManifest.ok()) return failure(signedManifest.error().message);
    outcome printed = success(signedManifest->manifest);
    // Warnings go to the error text, so the output holds the manifest alone and can be redirected
    // straight into a file.
    for (const std::string& warning : signedManifest->warnings) printed.err += "orvo-release: warning: " + warning + "\n";
    return printed;
}

}  // namespace orvo::tool
