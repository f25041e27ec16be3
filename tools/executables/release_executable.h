// An orvo-setup.exe or orvo-updater.exe of a release, read whole: what it was built with and
// whether it carries an Authenticode signature that matches its bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "authenticode.h"
#include "build_info.h"
#include "result.h"
#include "windows_executable.h"

namespace orvo::tool {

// The executable's bytes (at most kMaxExecutableBytes) and their SHA-256 in lowercase hex.
struct executableFile {
    std::vector<std::uint8_t> bytes;
    std::string sha256;
};

// `flag` names the option the path came from (empty for a plain argument), `what` the file.
Result<executableFile> readExecutableFile(std::string_view flag, std::string_view what, const std::string& path);

// The SHA-256 image digest of the bytes Authenticode covers, in lowercase hex.
std::string imageDigestSha256(const windowsExecutable& image);

// The file's Authenticode signature, as far as a signer of the manifest must know it.
enum class signatureState {
    absent,       // no certificate table
    matching,     // a SHA-256 signature whose image digest is the file's
    notMatching,  // a signature whose image digest is not the file's (it was changed afterwards)
};

struct signatureFinding {
    signatureState state = signatureState::absent;
    std::optional<authenticodeSignature> signature;  // when one was found
};

// Reads the certificate table; a damaged one, or a digest algorithm other than SHA-256, is an
// error that says so.
Result<signatureFinding> findSignature(const windowsExecutable& image);

}  // namespace orvo::tool
