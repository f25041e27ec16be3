// What every request to the release origin carries and where it goes. The Windows HTTPS client
// sends these values; nothing here touches the network.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "installer_role.h"
#include "manifest.h"

namespace orvo {

struct requestHeader {
    std::string_view name;
    std::string_view value;
    bool setupOnly = false;  // sent only in the setup role
};

inline constexpr std::string_view kSetupGenerationHeader = "X-Orvo-Setup-Generation";
inline constexpr std::string_view kSetupGeneration = "3";

// Each header is set once, in this order. The client version doubles as the security baseline.
inline constexpr requestHeader kRequestHeaders[] = {
    {"X-Orvo-Update-Protocol", "ed25519-v1"},
    {"X-Orvo-Client-Platform", "win32"},
    {"X-Orvo-Client-Arch", "x64"},
    {"X-Orvo-Client-Version", kSecurityBaseline},
    {kSetupGenerationHeader, kSetupGeneration, true},
    {"Cache-Control", "no-cache"},
    // The body is hashed as it arrives, so it must never come compressed.
    {"Accept-Encoding", "identity"},
};

// The headers for one role, in sending order. Only the setup role adds the generation.
inline std::vector<requestHeader> requestHeadersFor(roleKind role) {
    std::vector<requestHeader> headers;
    for (const requestHeader& header : kRequestHeaders)
        if (!header.setupOnly || role == roleKind::setup) headers.push_back(header);
    return headers;
}

// The timestamp makes every manifest request unique, so no cache on the way can answer it.
inline constexpr std::string_view kManifestPathPrefix = "/download/latest.yml?orvo_verify=";

inline std::string manifestPath(std::int64_t unixNanoseconds) {
    return std::string(kManifestPathPrefix) + std::to_string(unixNanoseconds);
}

// The origin's folder of everything a client downloads.
inline constexpr std::string_view kDownloadFolder = "/download/";

// `releasePath` is the verified release's plain file name.
inline std::string installerPath(std::string_view releasePath) {
    return std::string(kDownloadFolder) + std::string(releasePath);
}

// The signed setup and updater that a manifest pins are kept beside the installer under names that
// carry their SHA-256 (lowercase hex), never replaced once published, so that an installation whose
// updater the publisher has since replaced can always fetch the one the current manifest pins.
inline std::string pinnedExecutableName(roleKind role, std::string_view sha256Hex) {
    return "orvo-" + std::string(roleText(role)) + "-" + std::string(sha256Hex) + ".exe";
}

inline std::string pinnedExecutablePath(roleKind role, std::string_view sha256Hex) {
    return std::string(kDownloadFolder) + pinnedExecutableName(role, sha256Hex);
}

// Resolving the origin's name and connecting to it together.
inline constexpr std::chrono::seconds kConnectTimeout{30};
// From the TCP connection to the end of the TLS handshake.
inline constexpr std::chrono::seconds kTlsHandshakeTimeout{10};
// Idle time before the first keep-alive probe, and between probes.
inline constexpr std::chrono::seconds kTcpKeepAliveInterval{30};
inline constexpr std::chrono::seconds kResponseHeaderTimeout{30};
// Covers connecting, sending, waiting and reading the whole body (installers reach 1 GiB).
inline constexpr std::chrono::seconds kOverallRequestTimeout{1200};

}  // namespace orvo
