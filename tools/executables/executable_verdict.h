// The whole verdict on a signed executable as Windows would give it, one line per check: what
// verify-exe prints, and what a release checks before it signs anything. Its parts that need no
// trusted roots (the certificate table, the image digest, the signature values, the timestamps'
// own signatures, the nested signatures) are what sign refuses a file for.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "result.h"
#include "windows_executable.h"

namespace orvo::tool {

struct verifyExeOptions {
    std::string file;
    std::optional<std::string> caFile;         // code-signing roots (PEM); the system's store when absent
    std::optional<std::string> tsaCaFile;      // timestamp authorities' roots (PEM); the system's store when absent
    std::optional<std::string> unsignedBuild;  // the build the file must be, plus its signature
    bool allowUntimestamped = false;           // a signature without a timestamp passes (development builds)
};

struct checkLine {
    bool ok = false;
    std::string check;
    std::string detail;  // what holds, or what fails
};

struct executableVerdict {
    std::vector<checkLine> checks;
    std::vector<std::pair<std::string, std::string>> signer;  // subject, issuer, serial, thumbprint

    bool holds() const;
    // The lines verify-exe prints: each check, the signer's fields, and a result line.
    std::string text() const;
};

// Reads and checks the file at `nowUnixSeconds`, when a signature without a timestamp is judged.
// The error is for what prevents any check: a roots file or an input file that cannot be read, or
// a file that is not a Windows executable.
Result<executableVerdict> verifyExecutable(const verifyExeOptions& options, std::int64_t nowUnixSeconds);

// An executable already read: `name` calls it in messages.
struct executableImage {
    std::string name;
    std::span<const std::uint8_t> bytes;
};

// The same verdict on bytes already read, so that a caller that goes on to hash and publish them
// judges exactly those bytes. The roots and allowUntimestamped come from `options`; its file
// names are not read.
Result<executableVerdict> verifyExecutableImage(const executableImage& file, const std::optional<executableImage>& unsignedBuild,
                                                const verifyExeOptions& options, std::int64_t nowUnixSeconds);

// The checks of the file's signature that need no roots, every line in order (the first is
// "authenticode signature"). An unsigned file gives one failed line.
std::vector<checkLine> signatureFileChecks(const windowsExecutable& image, bool allowUntimestamped);

}  // namespace orvo::tool
