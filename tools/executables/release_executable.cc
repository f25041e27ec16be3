/*
 * Reads an executable into memory and works out two different SHA-256 values: one of the whole
 * file, and the image digest that leaves out what signing changes. The signature search compares
 * the image digest with the signed one to tell a matching signature from one whose file was
 * changed.
 */
#include "release_executable.h"

#include <algorithm>

#include "crypto.h"
#include "local_files.h"

namespace orvo::tool {

Result<executableFile> readExecutableFile(std::string_view flag, std::string_view what, const std::string& path) {
    executableFile file;
    crypto::Sha256 digest;
    const auto size = streamRegularFile(flag, what, path, kMaxExecutableBytes, kExecutableLimitNote,
                                        [&](std::span<const std::uint8_t> chunk) {
                                            // The bytes are kept and hashed in the same pass, so
                                            // the digest describes exactly what was read.
                                            file.bytes.insert(file.bytes.end(), chunk.begin(), chunk.end());
                                            digest.update(chunk);
                                        });
    if (!size.ok()) return size.error();
    file.sha256 = crypto::hexLower(digest.finish());
    return file;
}

std::string imageDigestSha256(const windowsExecutable& image) {
    crypto::Sha256 digest;
    for (const auto part : image.digestedBytes()) digest.update(part);
    return crypto::hexLower(digest.finish());
}

Result<signatureFinding> findSignature(const windowsExecutable& image) {
    const auto table = image.certificateTable();
    if (!table.ok()) return table.error();
    signatureFinding finding;
    // A file without a table is no error: the finding keeps its initial state, absent.
    if (!*table) return finding;
    auto signature = authenticodeSignature::parse(**table);
    if (!signature.ok()) return signature.error();
    // Another algorithm must stop here, or its digest would be reported as notMatching.
    if (!signature->digestIsSha256())
        return fail("its Authenticode signature uses the image digest " + signature->digestAlgorithm() +
                    ", and only SHA-256 is checked; sign with SHA-256");
    const auto signedDigest = crypto::hexLower(signature->signedDigest());
    finding.state = signedDigest == imageDigestSha256(image) ? signatureState::matching : signatureState::notMatching;
    finding.signature = std::move(*signature);
    return finding;
}

}  // namespace orvo::tool
