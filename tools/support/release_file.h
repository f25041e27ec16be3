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

// An origin that release checks after publishing; `connect` (host:port, checked where it is
// used, as check-origin --connect checks it) reaches the server behind the edge while the
// origin's name stays in the TLS server name.
struct checkTarget {
    std::string url;
    std::optional<std::string> connect;
};

inline constexpr std::int64_t kDefaultTimestampTimeoutSeconds = 60;

struct releaseFile {
    std::string folder;  // the folder of the file, every path below already resolved against it
    std::string version;
    std::optional<std::int64_t> validDays;
    std::optional<std::int64_t> expiresAt;
    std::string installer;
    std::string setupExe;
    std::string updaterExe;
    // New executables for the field on purpose: without it a release pins the executables the
    // served manifest pins.
    bool changeExecutables = false;
    // Where the signed copies of the served executables are kept when the origin's download/
    // does not hold them (an origin published before it kept them there).
    std::optional<std::string> signedCopies;

    std::string certificate;
    releaseKey codeSigningKey;
    std::vector<std::string> timestampUrls;
    std::optional<std::string> caFile;
    std::optional<std::string> tsaCaFile;
    std::int64_t timestampTimeoutSeconds = kDefaultTimestampTimeoutSeconds;  // per URL

    releaseKey manifestKey;

    std::string root;
    std::string origin;  // https://host[:port], the one the builds must be for
    std::string pinnedKey;
    std::vector<std::string> warm;
    std::vector<checkTarget> check;
    std::optional<std::string> checkCaFile;
};

// Reads and checks the file; each error names the file and the key ("release.toml: [publish]
// root: missing") or the place of a TOML syntax error. The version is a release version before
// anything uses it to name a path, and no text holds a control character (a NUL would cut a
// path short where the system reads it).
Result<releaseFile> readReleaseFile(const std::string& path);

}  // namespace orvo::tool
