#include <optional>

#include "arguments.h"
#include "authenticode.h"
#include "commands.h"
#include "crypto.h"
#include "release_executable.h"
#include "time_stamp.h"

namespace orvo::tool {
namespace {

constexpr std::string_view kHelp =
    "Usage:\n"
    "  orvo-release verify-exe [--ca-file PEM] [--unsigned-build FILE] FILE.exe\n"
    "\n"
    "Checks the Authenticode signature of an executable as Windows does, one line per check:\n"
    "  authenticode signature  present, PKCS#7 signed data with one signer\n"
    "  image digest            the signed SHA-256 image digest is the file's (the checksum, the\n"
    "                          certificate table and its directory entry left out)\n"
    "  signature               the signer's signature over it is valid\n"
    "  certificate chain       the signer's certificate chains to a CA of --ca-file (PEM, also\n"
    "                          the timestamp authority's CA), or else of the system's store, at\n"
    "                          the time of the timestamp when there is one\n"
    "  code signing            the signer's certificate has the code-signing usage\n"
    "  timestamp               an RFC 3161 timestamp, when present: its time and authority\n"
    "  unsigned build          with --unsigned-build: the file is exactly FILE plus the signature\n"
    "Then the signer's subject, issuer, serial and SHA-256 thumbprint, and a result line.\n"
    "\n"
    "Exit codes: 0 every check holds, 1 a check fails, 2 usage error.\n";

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

class checkLines {
public:
    void add(const Status& status, std::string_view check, std::string_view okDetail) {
        out += status.ok() ? "OK      " : "FAILED  ";
        out += check;
        out += ": ";
        out += status.ok() ? okDetail : std::string_view(status.error().message);
        out += '\n';
        if (!status.ok()) ++failed_;
    }
    void info(std::string_view field, std::string_view value) {
        out += field;
        out += ": ";
        out += value;
        out += '\n';
    }
    outcome finish() {
        outcome result;
        result.exitCode = failed_ ? kExitFailure : 0;
        result.out = std::move(out) + (failed_ ? "result: FAILED, " + std::to_string(failed_) + " check(s) failed\n"
                                               : std::string("result: OK\n"));
        return result;
    }

    std::string out;

private:
    int failed_ = 0;
};

// The bytes Authenticode covers, as one sequence.
std::vector<std::uint8_t> coveredBytes(const windowsExecutable& image) {
    std::vector<std::uint8_t> all;
    for (const auto part : image.digestedBytes()) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Signing pads the file with zeros to a multiple of eight bytes before the certificate table, so
// the signed file may carry up to seven zeros more than the build.
Status sameBuild(const windowsExecutable& signedImage, const windowsExecutable& build, const std::string& buildName) {
    const auto signedBytes = coveredBytes(signedImage);
    auto buildBytes = coveredBytes(build);
    const std::size_t padding = (8 - build.fileSize() % 8) % 8;
    if (signedBytes.size() == buildBytes.size() + padding) buildBytes.resize(signedBytes.size(), 0);
    const auto [first, _] = std::mismatch(signedBytes.begin(), signedBytes.end(), buildBytes.begin(), buildBytes.end());
    if (first == signedBytes.end() && signedBytes.size() == buildBytes.size()) return {};
    return fail("the file is not " + buildName + " plus a signature: they differ at byte " +
                std::to_string(first - signedBytes.begin()) +
                " of what the signature covers (the file without checksum and certificate table)");
}

}  // namespace

outcome runVerifyExe(std::span<const std::string> args) {
    static constexpr std::string_view kOptions[] = {"--ca-file", "--unsigned-build"};
    const auto parsed = parseArguments(args, kOptions, 1);
    if (!parsed.ok()) return usageError(parsed.error().message);
    if (parsed->help) return success(std::string(kHelp));
    if (parsed->positionals.empty()) return usageError("missing the executable to verify");
    const std::string& path = parsed->positionals.front();
    const std::string name = quoteForMessage(path);

    const auto trusted = trustedCertificates::load(parsed->option("--ca-file"));
    if (!trusted.ok()) return failure("--ca-file: " + trusted.error().message);
    const auto file = readExecutableFile({}, "executable", path);
    if (!file.ok()) return failure(file.error().message);
    const auto image = windowsExecutable::parse(file->bytes);
    if (!image.ok()) return failure(name + " is not a Windows executable: " + image.error().message);
    std::optional<executableFile> buildFile;
    std::optional<windowsExecutable> build;
    const auto buildPath = parsed->option("--unsigned-build");
    if (buildPath) {
        auto read = readExecutableFile("--unsigned-build", "unsigned build", *buildPath);
        if (!read.ok()) return failure(read.error().message);
        buildFile = std::move(*read);
        auto parsedBuild = windowsExecutable::parse(buildFile->bytes);
        if (!parsedBuild.ok())
            return failure(quoteForMessage(*buildPath) + " is not a Windows executable: " + parsedBuild.error().message);
        build = std::move(*parsedBuild);
    }

    checkLines lines;
    const auto table = image->certificateTable();
    std::optional<authenticodeSignature> signature;
    if (!table.ok()) {
        lines.add(table.error(), "authenticode signature", "");
    } else if (!*table) {
        lines.add(fail("none: the file has no certificate table"), "authenticode signature", "");
    } else if (auto parsedSignature = authenticodeSignature::parse(**table); !parsedSignature.ok()) {
        lines.add(parsedSignature.error(), "authenticode signature", "");
    } else {
        signature = std::move(*parsedSignature);
        lines.add({}, "authenticode signature", "PKCS#7 signed data, image digest " + signature->digestAlgorithm());
    }

    if (signature) {
        const std::string actual = imageDigestSha256(*image);
        const std::string expected = crypto::hexLower(signature->signedDigest());
        if (!signature->digestIsSha256())
            lines.add(fail("the signature uses " + signature->digestAlgorithm() + ", and only SHA-256 is checked"),
                      "image digest", "");
        else if (actual != expected)
            lines.add(fail("the file's SHA-256 image digest " + actual + " is not the signed " + expected +
                           ": the file was changed after signing"),
                      "image digest", "");
        else
            lines.add({}, "image digest", "SHA-256 " + actual + " matches the file");
        lines.add(signature->verifySignature(), "signature", "valid");

        const auto stamp = signature->verifyTimestamp(*trusted);
        // A valid timestamp proves the signature existed then: the chain is judged at that time.
        const std::int64_t chainTime =
            stamp.ok() && *stamp ? (*stamp)->unixTime : nowTimeStamp().unixNanoseconds / kNanosecondsPerSecond;
        const auto root = signature->verifyChain(*trusted, chainTime);
        lines.add(root.ok() ? Status{} : Status(root.error()), "certificate chain",
                  root.ok() ? "to " + *root + " at " + rfc3339Utc(chainTime * kNanosecondsPerSecond) : "");
        lines.add(signature->checkCodeSigningUsage(), "code signing", "the signer's certificate allows code signing");
        if (!stamp.ok())
            lines.add(stamp.error(), "timestamp", "");
        else
            lines.add({}, "timestamp", *stamp ? (*stamp)->time + " by " + (*stamp)->authority
                                               : "none (the signature holds only while the certificate is valid)");
    }
    if (build) lines.add(sameBuild(*image, *build, quoteForMessage(*buildPath)), "unsigned build",
                         "the file is " + quoteForMessage(*buildPath) + " plus its signature");
    if (signature) {
        if (const auto signer = signature->signer(); signer.ok()) {
            lines.info("signer", signer->subject);
            lines.info("issuer", signer->issuer);
            lines.info("serial", signer->serial);
            lines.info("thumbprint (SHA-256)", signer->sha256);
        }
    }
    return lines.finish();
}

}  // namespace orvo::tool
