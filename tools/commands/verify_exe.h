// Checking one signed executable as Windows does, for the verify-exe command and for release,
// which judges the bytes it has read once and goes on to pin and publish exactly those.
#pragma once

#include <optional>
#include <string>

#include "executable_verdict.h"
#include "result.h"
#include "tool_context.h"

namespace orvo::tool {

struct verifyExeRequest {
    executableImage file;
    std::optional<executableImage> unsignedBuild;  // the file must be this build plus its signature
    std::optional<std::string> caFile;             // code-signing roots (PEM); the system's store when absent
    std::optional<std::string> tsaCaFile;          // timestamp authorities' roots (PEM); likewise
    bool allowUntimestamped = false;
    // A PEM file whose first certificate must be the signer's: a copy signed before the
    // publisher's certificate was replaced is then refused, not silently kept.
    std::optional<std::string> signerCertificate;
};

// Every check's line; the error is for what prevents any check (a roots file that cannot be
// read, a file that is no Windows executable).
Result<executableVerdict> verifyExe(const toolContext& context, const verifyExeRequest& request);

// The SHA-256 thumbprint (lowercase hex) and subject of the first certificate of a PEM file.
struct certificateName {
    std::string sha256;
    std::string subject;
};
Result<certificateName> firstCertificate(const std::string& pemFile);

}  // namespace orvo::tool
