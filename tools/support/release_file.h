// The release file of `orvo-release release`: everything one release needs, in TOML, with paths
// relative to the file's own folder. Only the keys below are accepted, so that a misspelt key is
// an error and never a default silently taken.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace orvo::tool {

// A key in a file (private-key) or in a PKCS#11 token; the names are the command line's.
struct releaseKey {
    std::optional<std::string> privateKey;
    std::optional<std::string> pkcs11Module;
    std::optional<std::string> tokenLabel;
    std::optional<std::string> keyLabel;
    std::optional<std::string> pinFile;
};

struct releaseFile {
    std::string folder;  // the folder of the file, every path below already resolved against it
    std::string version;
    std::optional<std::int64_t> validDays;
    std::optional<std::int64_t> expiresAt;
    std::string installer;
    std::string setupExe;
    std::string updaterExe;

    std::string certificate;
    releaseKey codeSigningKey;
    std::vector<std::string> timestampUrls;
    std::optional<std::string> caFile;
    std::optional<std::string> tsaCaFile;

    releaseKey manifestKey;

    std::string root;
    std::string pinnedKey;
    std::vector<std::string> warm;
    std::vector<std::string> check;
    std::optional<std::string> checkCaFile;
};

// Reads and checks the file; each error names the file and the key ("release.toml: [publish]
// root: missing") or the place of a TOML syntax error.
Result<releaseFile> readReleaseFile(const std::string& path);

}  // namespace orvo::tool
