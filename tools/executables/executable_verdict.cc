/*
 * Judges a signed Windows executable by adding one line per check to a list, and goes on after a
 * failed check so that the caller sees the other failures too. verifyExecutable reads the files
 * and passes their bytes to verifyExecutableImage, which loads both sets of roots and parses the
 * images before it starts the list: trouble up to there is returned as an error, trouble after it
 * becomes a failed line. readSignature yields the signature that checkSignature examines, calling
 * itself once for each nested one. signatureFileChecks takes the same path without roots, which
 * leaves out the chain and code signing lines.
 */
#include "executable_verdict.h"

#include <algorithm>

#include "authenticode.h"
#include "crypto.h"
#include "release_executable.h"
#include "text.h"
#include "utc_text.h"

namespace orvo::tool {
namespace {

// Only references are held, so the certificates must outlive this object. `now` counts only for a
// signature whose timestamp is absent or unreadable.
struct trustRoots {
    const trustedCertificates& codeSigning;
    const trustedCertificates& timestamping;
    std::int64_t now = 0;
};

class lineList {
public:
    // The list stays the caller's and must outlive this object. The prefix is joined without a
    // separator, so it has to bring its own trailing space, as in "nested signature 1 ".
    lineList(std::vector<checkLine>& lines, std::string prefix) : lines_(lines), prefix_(std::move(prefix)) {}

    // A failed status supplies its own message and `okDetail` is dropped, which is why the callers
    // that report a known failure pass an empty one.
    void add(const Status& status, std::string_view check, std::string_view okDetail) {
        lines_.push_back({status.ok(), prefix_ + std::string(check),
                          status.ok() ? std::string(okDetail) : status.error().message});
    }

private:
    std::vector<checkLine>& lines_;
    std::string prefix_;
};

// Every check of one signature and, for the primary one, of those nested in it; the chains only
// when `roots` are given. A nested signature is checked as the primary one is, but what is nested
// in it is only counted: Windows reads one level, and parsing further levels would keep a copy of
// everything below each of them, so a deep file could exhaust memory.
void checkSignature(std::vector<checkLine>& out, const std::string& prefix, const authenticodeSignature& signature,
                    const std::string& imageDigest, const trustRoots* roots, bool allowUntimestamped, bool primary) {
    lineList lines(out, prefix);
    const std::string expected = crypto::hexLower(signature.signedDigest());
    // The algorithm is judged before the digests are compared: a digest of another algorithm can
    // never equal the SHA-256 one, and the message would then blame a change to the file.
    if (!signature.digestIsSha256())
        lines.add(fail("the signature uses " + signature.digestAlgorithm() + ", and only SHA-256 is checked; sign with SHA-256"),
                  "image digest", "");
    else if (imageDigest != expected)
        lines.add(fail("the file's SHA-256 image digest " + imageDigest + " is not the signed " + expected +
                       ": the file was changed after signing"),
                  "image digest", "");
    else
        lines.add({}, "image digest", "SHA-256 " + imageDigest + " matches the file");
    // This check is given neither the image nor its digest, so it can pass while the image digest
    // line fails.
    lines.add(signature.verifySignature(), "signature", "valid");

    // There are three outcomes: an error, no timestamp, or a timestamp. `allowUntimestamped`
    // excuses only the second; a timestamp that cannot be read fails either way.
    const auto stamp = signature.timestamp();
    if (!stamp.ok())
        lines.add(stamp.error(), "timestamp", "");
    else if (!*stamp && allowUntimestamped)
        lines.add({}, "timestamp", "none (--allow-untimestamped): the signature holds only while the certificate is valid");
    else if (!*stamp)
        lines.add(fail("none: a release needs a timestamp, or the signature ends with the certificate; sign with a "
                       "timestamp authority (or pass --allow-untimestamped for a development build)"),
                  "timestamp", "");
    else
        lines.add({}, "timestamp", (*stamp)->time() + " by " + (*stamp)->authority() + " (" + (*stamp)->form() + ")");

    if (roots) {
        // This says only that a timestamp was read. Whether its authority is trusted gets a line
        // of its own, and a failure there fails the verdict whatever the certificate chain line
        // says.
        const bool stamped = stamp.ok() && *stamp;
        if (stamped) {
            const auto authorityRoot = (*stamp)->verifyChain(roots->timestamping);
            lines.add(authorityRoot.ok() ? Status{} : Status(authorityRoot.error()), "timestamp chain",
                      authorityRoot.ok() ? "to " + *authorityRoot + " at " + (*stamp)->time() : "");
        }
        // A valid timestamp proves the signature existed then: the chain is judged at that time.
        const std::int64_t chainTime = stamped ? (*stamp)->unixTime() : roots->now;
        const auto root = signature.verifyChain(roots->codeSigning, chainTime);
        lines.add(root.ok() ? Status{} : Status(root.error()), "certificate chain",
                  root.ok() ? "to " + *root + " at " + utcText(chainTime) : "");
        // Needs no roots itself, yet runs only along with the chains, so signatureFileChecks does
        // not report it.
        lines.add(signature.checkCodeSigningUsage(), "code signing", "the signer's certificate allows code signing");
    }

    if (!primary) {
        // A count of zero adds no line; any other count is a failure.
        if (const std::size_t inner = signature.nestedCount(); inner > 0)
            lines.add(fail("it holds " + std::to_string(inner) +
                           " signature(s) nested in it, which Windows never reads: it reads nested signatures "
                           "only in the primary signature, one level deep"),
                      "nested signatures", "");
        // Ends the recursion: a nested signature never has its own nested ones parsed.
        return;
    }
    const auto nested = signature.nested();
    if (!nested.ok()) {
        lines.add(nested.error(), "nested signatures", "");
        return;
    }
    for (std::size_t i = 0; i < nested->size(); ++i) {
        // Numbered from 1 for the reader: the first one's lines begin with "nested signature 1".
        const std::string inner = prefix + "nested signature " + std::to_string(i + 1);
        const auto& one = (*nested)[i];
        const auto signer = one.signer();
        // A heading rather than a check: it is marked as passed even when the signer cannot be
        // read, and then shows that error as text.
        out.push_back({true, inner, "image digest " + one.digestAlgorithm() + ", signed by " +
                                        (signer.ok() ? signer->subject : signer.error().message)});
        // The image digest is passed on unchanged, because a nested signature covers the same file
        // as the primary one.
        checkSignature(out, inner + " ", one, imageDigest, roots, allowUntimestamped, false);
    }
}

// The lines of the file's signature; the signature itself when it could be read.
std::optional<authenticodeSignature> readSignature(std::vector<checkLine>& out, const windowsExecutable& image) {
    lineList lines(out, "");
    // Two layers to unwrap: the error of a damaged table, then the absence of one in an unsigned
    // file.
    const auto table = image.certificateTable();
    if (!table.ok()) {
        lines.add(table.error(), "authenticode signature", "");
    } else if (!*table) {
        lines.add(fail("none: the file has no certificate table"), "authenticode signature", "");
    } else if (auto parsed = authenticodeSignature::parse(**table); !parsed.ok()) {
        lines.add(parsed.error(), "authenticode signature", "");
    } else {
        lines.add({}, "authenticode signature", "PKCS#7 signed data, image digest " + parsed->digestAlgorithm());
        return std::move(*parsed);
    }
    // Each way here has already added its failed line, so a caller need not report the missing
    // signature again.
    return std::nullopt;
}

// The bytes Authenticode covers, as one sequence.
std::vector<std::uint8_t> coveredBytes(const windowsExecutable& image) {
    std::vector<std::uint8_t> all;
    // Joined into one copy so that sameBuild can compare two files by a single offset, wherever
    // their pieces are cut.
    for (const auto part : image.digestedBytes()) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Signing pads the file with zeros to a multiple of eight bytes before the certificate table, so
// the signed file may carry up to seven zeros more than the build.
Status sameBuild(const windowsExecutable& signedImage, const windowsExecutable& build, const std::string& buildName) {
    const auto signedBytes = coveredBytes(signedImage);
    auto buildBytes = coveredBytes(build);
    // A build of 1003 bytes leaves 3 over, so 5 zeros are due; one of 1000 bytes gives 8 % 8 = 0,
    // hence the outer remainder. The size of the file counts here, not that of the covered bytes,
    // which lack the checksum and the directory entry.
    const std::size_t padding = (8 - build.fileSize() % 8) % 8;
    // The zeros are added to the build's copy, so the signed file must really have zeros there.
    // Any other difference in length is left as it is and fails below.
    if (signedBytes.size() == buildBytes.size() + padding) buildBytes.resize(signedBytes.size(), 0);
    const auto [first, _] = std::mismatch(signedBytes.begin(), signedBytes.end(), buildBytes.begin(), buildBytes.end());
    // The sizes must be compared as well: a signed file that is only the beginning of the build
    // also reaches its end without a mismatch.
    if (first == signedBytes.end() && signedBytes.size() == buildBytes.size()) return {};
    return fail("the file is not " + buildName + " plus a signature: they differ at byte " +
                std::to_string(first - signedBytes.begin()) +
                " of what the signature covers (the file without checksum and certificate table)");
}

}  // namespace

// An empty list would hold, but verifyExecutableImage never returns one, since readSignature adds
// a line on each of its paths.
bool executableVerdict::holds() const {
    return std::all_of(checks.begin(), checks.end(), [](const checkLine& line) { return line.ok; });
}

std::string executableVerdict::text() const {
    std::string out;
    int failed = 0;
    for (const checkLine& line : checks) {
        out += (line.ok ? "OK      " : "FAILED  ") + line.check + ": " + line.detail + "\n";
        failed += line.ok ? 0 : 1;
    }
    for (const auto& [field, value] : signer) out += field + ": " + value + "\n";
    // Says OK exactly when holds() is true, as both look for a failed line.
    out += failed ? "result: FAILED, " + std::to_string(failed) + " check(s) failed\n" : std::string("result: OK\n");
    return out;
}

Result<executableVerdict> verifyExecutable(const verifyExeOptions& options, std::int64_t nowUnixSeconds) {
    const auto file = readExecutableFile({}, "executable", options.file);
    if (!file.ok()) return file.error();
    // Declared outside the block because `build` only views these bytes, which must last until the
    // verdict is made.
    std::optional<executableFile> buildFile;
    std::optional<executableImage> build;
    if (options.unsignedBuild) {
        auto read = readExecutableFile("--unsigned-build", "unsigned build", *options.unsignedBuild);
        if (!read.ok()) return read.error();
        buildFile = std::move(*read);
        // The span is taken after the move, from the bytes in their final place.
        build = executableImage{*options.unsignedBuild, buildFile->bytes};
    }
    return verifyExecutableImage({options.file, file->bytes}, build, options, nowUnixSeconds);
}

Result<executableVerdict> verifyExecutableImage(const executableImage& file, const std::optional<executableImage>& unsignedBuild,
                                                const verifyExeOptions& options, std::int64_t nowUnixSeconds) {
    const auto codeSigning = trustedCertificates::load(options.caFile);
    if (!codeSigning.ok()) return wrapError("--ca-file", codeSigning.error());
    const auto timestamping = trustedCertificates::load(options.tsaCaFile);
    if (!timestamping.ok()) return wrapError("--tsa-ca-file", timestamping.error());
    // The parsed image keeps a view of `file.bytes` and no copy, so the caller's buffer must stay
    // alive and unchanged throughout.
    const auto image = windowsExecutable::parse(file.bytes);
    if (!image.ok())
        return fail(text::quoteForMessage(file.name) + " is not a Windows executable: " + image.error().message);
    std::optional<windowsExecutable> build;
    if (unsignedBuild) {
        auto parsedBuild = windowsExecutable::parse(unsignedBuild->bytes);
        if (!parsedBuild.ok())
            return fail(text::quoteForMessage(unsignedBuild->name) + " is not a Windows executable: " +
                        parsedBuild.error().message);
        build = std::move(*parsedBuild);
    }

    executableVerdict verdict;
    const auto signature = readSignature(verdict.checks, *image);
    if (signature) {
        const trustRoots roots{*codeSigning, *timestamping, nowUnixSeconds};
        checkSignature(verdict.checks, "", *signature, imageDigestSha256(*image), &roots, options.allowUntimestamped,
                       true);
    }
    // Runs even when no signature could be read, so the reader still learns whether the content is
    // the build's.
    if (build) {
        const std::string buildName = text::quoteForMessage(unsignedBuild->name);
        lineList(verdict.checks, "").add(sameBuild(*image, *build, buildName), "unsigned build",
                                         "the file is " + buildName + " plus its signature");
    }
    // Filled in even when checks failed: these fields tell whom the signature names, and only
    // holds() tells whether to accept it.
    if (signature) {
        if (const auto signer = signature->signer(); signer.ok()) {
            verdict.signer = {{"signer", signer->subject},
                              {"issuer", signer->issuer},
                              {"serial", signer->serial},
                              {"thumbprint (SHA-256)", signer->sha256}};
        }
    }
    return verdict;
}

std::vector<checkLine> signatureFileChecks(const windowsExecutable& image, bool allowUntimestamped) {
    std::vector<checkLine> lines;
    // Without a signature the list holds just the failed line that readSignature added.
    if (const auto signature = readSignature(lines, image))
        checkSignature(lines, "", *signature, imageDigestSha256(image), nullptr, allowUntimestamped, true);
    return lines;
}

}  // namespace orvo::tool
