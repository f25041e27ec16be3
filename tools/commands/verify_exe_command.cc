/*
 * Judges the signature of one executable and reports a line per check. runVerifyExe reads the
 * files and options into a verifyExeRequest, and verifyExe passes them to verifyExecutableImage
 * with the current time. When the request names a signer certificate, verifyExe adds one more
 * check, comparing the signer's thumbprint with the one firstCertificate takes from the PEM file.
 * An error means that no verdict could be reached; a check that fails is part of the verdict.
 */
#include "verify_exe.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "arguments.h"
#include "commands.h"
#include "crypto.h"
#include "executable_verdict.h"
#include "local_files.h"
#include "release_executable.h"

namespace orvo::tool {
namespace {

constexpr std::string_view kHelp =
    "Usage:\n"
    "  orvo-release verify-exe [--ca-file PEM] [--tsa-ca-file PEM] [--unsigned-build FILE]\n"
    "                          [--allow-untimestamped] FILE.exe\n"
    "\n"
    "Checks the Authenticode signature of an executable as Windows does, one line per check:\n"
    "  authenticode signature  the certificate table holds exactly one entry (revision 0x0200,\n"
    "                          PKCS_SIGNED_DATA) whose PKCS#7 signed data fills it, but for at\n"
    "                          most 7 zero bytes of padding, and ends the file\n"
    "  image digest            the signed image digest is SHA-256 (the only algorithm checked)\n"
    "                          and is the file's (the checksum, the certificate table and its\n"
    "                          directory entry left out)\n"
    "  signature               the signer's signature over it is valid\n"
    "  timestamp               an RFC 3161 token or a countersignature over the signature, its own\n"
    "                          signature valid; a signature without one fails unless\n"
    "                          --allow-untimestamped (development builds)\n"
    "  timestamp chain         the authority's certificate has the critical time-stamping usage\n"
    "                          and chains to a root of --tsa-ca-file at the stamp's time\n"
    "  certificate chain       the signer's certificate chains to a root of --ca-file at the\n"
    "                          stamp's time (now without a timestamp); every CA in the chain that\n"
    "                          names extended key usages allows code signing\n"
    "  code signing            the signer's certificate is no CA, has digitalSignature when it\n"
    "                          names key usages, and the code-signing extended key usage\n"
    "  nested signature N ...  the same checks for each nested signature; one that fails fails\n"
    "                          the file\n"
    "  unsigned build          with --unsigned-build: the file is exactly FILE plus the signature\n"
    "Then the signer's subject, issuer, serial and SHA-256 thumbprint, and a result line.\n"
    "\n"
    "  --ca-file PEM      the code-signing roots (default: the system's store)\n"
    "  --tsa-ca-file PEM  the timestamp authorities' roots (default: the system's store, never\n"
    "                     --ca-file's)\n"
    "\n"
    "Exit codes: 0 every check holds, 1 a check fails, 2 usage error.\n";

}  // namespace

Result<certificateName> firstCertificate(const std::string& pemFile) {
    // The limit is 1048576 bytes, which also keeps the size well within the int that
    // BIO_new_mem_buf takes.
    const auto text = readAtMost("certificate", pemFile, 1 << 20);
    if (!text.ok()) return text.error();
    // The BIO reads straight from text without copying it, so text must outlive it; being declared
    // first, it is destroyed last.
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())), BIO_free);
    // Takes the first certificate in the file and ignores what follows it. A BIO that could not be
    // created leaves this null too, and so ends in the same error.
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
    if (!certificate) return fail("certificate " + quoteForMessage(pemFile) + " holds no PEM certificate");
    // Starting from null makes i2d_X509 allocate the buffer itself, which is why it has to be
    // released with OPENSSL_free.
    unsigned char* der = nullptr;
    const int size = i2d_X509(certificate.get(), &der);
    if (size <= 0) return fail("certificate " + quoteForMessage(pemFile) + " cannot be encoded");
    certificateName name;
    // The thumbprint is taken over the DER encoding, so line breaks or text around the PEM block
    // do not change it. It must be computed before the buffer is freed.
    name.sha256 = crypto::hexLower(crypto::sha256(std::span<const std::uint8_t>(der, static_cast<std::size_t>(size))));
    OPENSSL_free(der);
    // With a null buffer X509_NAME_oneline allocates the string. If that fails the subject stays
    // empty, and OPENSSL_free accepts the null.
    char* subject = X509_NAME_oneline(X509_get_subject_name(certificate.get()), nullptr, 0);
    name.subject = subject ? escapeForMessage(subject) : std::string();
    OPENSSL_free(subject);
    return name;
}

Result<executableVerdict> verifyExe(const toolContext& context, const verifyExeRequest& request) {
    verifyExeOptions options;
    options.caFile = request.caFile;
    options.tsaCaFile = request.tsaCaFile;
    options.allowUntimestamped = request.allowUntimestamped;
    auto verdict = verifyExecutableImage(request.file, request.unsignedBuild, options, context.nowUnixSeconds());
    // Without a wanted certificate, or without a verdict to add to, the result goes back
    // unchanged.
    if (!verdict.ok() || !request.signerCertificate) return verdict;
    const auto wanted = firstCertificate(*request.signerCertificate);
    // A certificate file that cannot be used is an error of the whole call, not a failed check,
    // and the verdict reached so far is dropped.
    if (!wanted.ok()) return wanted.error();
    std::string found;
    // The label must match the verdict's field name to the letter. If it is not there, found stays
    // empty, cannot equal a digest of 64 hex digits, and the check fails with "(none)" in its
    // message.
    for (const auto& [field, value] : verdict->signer)
        if (field == "thumbprint (SHA-256)") found = value;
    checkLine line{found == wanted->sha256, "signer certificate", {}};
    line.detail = line.ok ? "the certificate of " + quoteForMessage(*request.signerCertificate)
                          : "signed by the certificate " + (found.empty() ? std::string("(none)") : found) + ", not by " +
                                quoteForMessage(*request.signerCertificate) + " (" + wanted->subject + ", " + wanted->sha256 + ")";
    // Added whether it holds or not, so the report also shows that the signer was compared.
    verdict->checks.push_back(std::move(line));
    return verdict;
}

outcome runVerifyExe(const toolContext& context, std::span<const std::string> args) {
    static constexpr std::string_view kOptions[] = {"--ca-file", "--tsa-ca-file", "--unsigned-build"};
    static constexpr std::string_view kFlags[] = {"--allow-untimestamped"};
    const auto parsed = parseArguments(args, kOptions, 1, kFlags);
    if (!parsed.ok()) return usageError(parsed.error().message);
    if (parsed->help) return success(std::string(kHelp));
    if (parsed->positionals.empty()) return usageError("missing the executable to verify");
    // Read once: the verdict is on these bytes, whatever the names hold by the time it is printed.
    const std::string& path = parsed->positionals.front();
    // The option name is empty because the file is a positional argument. A file that cannot be
    // read is a failure here, not a usage error.
    const auto file = readExecutableFile({}, "executable", path);
    if (!file.ok()) return failure(file.error().message);
    verifyExeRequest request;
    request.file = {path, file->bytes};
    // Declared outside the if, so that the bytes live on after the block that builds
    // request.unsignedBuild from them.
    std::optional<executableFile> build;
    if (const auto buildPath = parsed->option("--unsigned-build")) {
        auto read = readExecutableFile("--unsigned-build", "unsigned build", *buildPath);
        if (!read.ok()) return failure(read.error().message);
        build = std::move(*read);
        request.unsignedBuild = executableImage{*buildPath, build->bytes};
    }
    // Options that were not given stay empty in the request. The signerCertificate member is not
    // set by this command, so its extra check does not run here.
    request.caFile = parsed->option("--ca-file");
    request.tsaCaFile = parsed->option("--tsa-ca-file");
    request.allowUntimestamped = parsed->flag("--allow-untimestamped");
    const auto verdict = verifyExe(context, request);
    if (!verdict.ok()) return failure(verdict.error().message);
    // The report goes to standard output even when a check fails; only the exit code tells the two
    // cases apart for a script.
    return {verdict->holds() ? 0 : kExitFailure, verdict->text(), {}};
}

}  // namespace orvo::tool
