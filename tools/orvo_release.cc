// orvo-release: the publisher's tool that makes the release key (in a file or a PKCS#11 token),
// signs release manifests and checks them exactly as the clients will, shows what a built
// executable carries, and checks the live release origin.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "publisher_key.h"

namespace orvo::tool {
namespace {

// Printed for --help and when no command is given. The command names and exit codes are written
// out by hand, so a change in dispatch has to be repeated here.
constexpr std::string_view kUsage =
    "Usage:\n"
    "  orvo-release keygen KEY\n"
    "  orvo-release pubkey KEY\n"
    "  orvo-release sign KEY --installer FILE --setup-exe FILE --updater-exe FILE --version V\n"
    "                    [--issued-at UNIX] [--expires-at UNIX | --valid-days N]\n"
    "                    [--allow-unsigned | --unchecked-executables] [--allow-untimestamped]\n"
    "  orvo-release verify --pinned-key B64 [--now UNIX] FILE\n"
    "  orvo-release inspect FILE.exe\n"
    "  orvo-release verify-exe [--ca-file PEM] [--tsa-ca-file PEM] [--unsigned-build FILE]\n"
    "                          [--allow-untimestamped] FILE.exe\n"
    "  orvo-release check-origin --pinned-key B64 [--ca-file PEM] [--setup-exe F] [--updater-exe F]\n"
    "                            [--warn-days N] [--connect HOST:PORT] https://host[:port]\n"
    "  orvo-release publish --root DIR --pinned-key B64 [--allow-rollback] [--allow-key-change]\n"
    "                       [--min-valid-hours N] MANIFEST INSTALLER\n"
    "  orvo-release release FILE.toml [--dry-run]\n"
    "  orvo-release renew FILE.toml\n"
    "  orvo-release --help\n"
    "KEY is one of:\n"
    "  --private-key FILE\n"
    "  --pkcs11-module LIB --token-label T --key-label K [--pin-file F]\n"
    "\n"
    "keygen  makes a new Ed25519 key pair, in FILE (PKCS#8 PEM, readable by its owner only) or\n"
    "        inside a PKCS#11 token, and prints the pinned key to build into the clients and\n"
    "        its key id.\n"
    "pubkey  prints the pinned key and key id of an existing key.\n"
    "sign    prints the signed release manifest for the installer and both executables. It is\n"
    "        valid from --issued-at (default: now) for 30 days, or until --expires-at, or for\n"
    "        --valid-days days; at most 90 days. It refuses executables that are swapped, built\n"
    "        for another key or for two origins, or not Authenticode-signed (unless\n"
    "        --allow-unsigned), or whose signature is broken, hides bytes or has no timestamp.\n"
    "verify  checks a manifest as the clients do at time --now (default: now) and prints its\n"
    "        fields; on refusal it prints the clients' message and exits with 1.\n"
    "inspect prints what an executable was built with: role, release origin, pinned key, key\n"
    "        id, SHA-256, version resource and Authenticode signer.\n"
    "verify-exe  checks an executable's Authenticode signature as Windows does, one line per\n"
    "        check; with --unsigned-build, that it is exactly that build plus the signature.\n"
    "check-origin  checks a live release origin as the clients see it, one line per check; exit\n"
    "        0 all hold, 1 warning, 2 a check fails or the origin cannot be reached, 3 usage.\n"
    "publish  puts a release into the origin's folder: the installer first, checked there, then the\n"
    "        manifest, each under a temporary name and renamed; exit 0 published, 1 refused.\n"
    "release  makes the release a TOML file describes, from the unsigned builds to a checked,\n"
    "        served release: signed copies, their checks, the manifest, publish, check-origin.\n"
    "renew   signs the served release again with a fresh validity and publishes it.\n"
    "A token's PIN comes from --pin-file F or the environment variable ORVO_PKCS11_PIN, never\n"
    "from the command line. \"orvo-release COMMAND --help\" describes one command.\n"
    "Errors of usage exit with 2 (check-origin: 3), other failures with 1.\n";

// Picks the command by its first word, compared exactly and with case, and hands back an outcome
// that main writes out. A new command needs its own line here, and a place in the list below if it
// handles the private key or the token's PIN.
outcome dispatch(const toolContext& context, const std::vector<std::string>& args) {
    // Running without a command is a usage error, though it shows the same text as --help, which
    // counts as success. This test must also come first, because front() on an empty vector is
    // undefined.
    if (args.empty()) return {kExitUsage, {}, std::string(kUsage)};
    const std::string& command = args.front();
    // A view into args, not a copy, so args must outlive the command. The command's own name is
    // left out; a later --help, as in "sign --help", stays in for the command to answer.
    const std::span<const std::string> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h") return success(std::string(kUsage));
    if (command == "keygen" || command == "sign" || command == "pubkey" || command == "release" ||
        command == "renew") {
        // Runs before the command starts, so that no key or PIN is in memory yet when it takes
        // effect. If it fails, the command is not run at all.
        if (auto kept = keepProcessPrivate(); !kept.ok()) return failure(kept.error().message);
    }
    if (command == "keygen") return runKeygen(context, rest);
    if (command == "sign") return runSign(context, rest);
    if (command == "verify") return runVerify(context, rest);
    if (command == "pubkey") return runPubkey(context, rest);
    if (command == "inspect") return runInspect(context, rest);
    if (command == "verify-exe") return runVerifyExe(context, rest);
    if (command == "check-origin") return runCheckOrigin(context, rest);
    if (command == "publish") return runPublish(context, rest);
    if (command == "release") return runRelease(context, rest);
    if (command == "renew") return runRenew(context, rest);
    // The word comes straight from the command line, so it is escaped before it goes into a
    // message for the terminal.
    return usageError("unknown command " + escapeForMessage(command) + "; see orvo-release --help");
}

// Standard output may be a file on a full disk: a manifest cut short must not pass as success.
bool writeOut(const std::string& text) {
    // Nothing to print counts as written, so a closed standard output does not fail a command that
    // has no text for it.
    if (text.empty()) return true;
    // fwrite may only fill the buffer, and a full disk then shows up at the flush, so both results
    // are needed. On failure errno is left for main to report.
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

}  // namespace
}  // namespace orvo::tool

// Writes the command's output before its messages, because a failed write changes the result: the
// exit code becomes kExitFailure even if the command succeeded, and result.err is not printed.
int main(int argc, char** argv) {
    using namespace orvo::tool;
    // The one place the tool takes its clock from.
    const toolContext context;
    const outcome result = dispatch(context, std::vector<std::string>(argv + 1, argv + argc));
    if (!writeOut(result.out)) {
        // Taken before undoIfUnwritten runs, since its own calls could overwrite errno.
        const std::string cause = std::strerror(errno);
        // A command may leave a function that takes back its work when its output could not be
        // delivered. The text it returns is appended to the error message; without such a function
        // nothing is added.
        const std::string undone = result.undoIfUnwritten ? result.undoIfUnwritten() : std::string();
        std::fprintf(stderr, "orvo-release: cannot write to standard output: %s%s\n", cause.c_str(), undone.c_str());
        return kExitFailure;
    }
    // fputs prints the text as it stands, so a percent sign in a message, perhaps from a file
    // name, is not read as a format.
    std::fputs(result.err.c_str(), stderr);
    return result.exitCode;
}
