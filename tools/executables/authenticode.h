// The Authenticode signature of a Windows executable, taken apart and checked with OpenSSL's
// libcrypto: the PKCS#7 signed data in the certificate table, the image digest it signs, its
// signer, the chain to a trusted CA and an RFC 3161 timestamp. The image digest itself is
// computed by the caller on the tool's own PE reader (windowsExecutable::digestedBytes).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "result.h"

namespace orvo::tool {

// A certificate as a person compares it: names in RFC 2253 form (non-ASCII and control bytes
// escaped, so safe for a terminal), the serial in hex, the SHA-256 of its DER encoding.
struct certificateSummary {
    std::string subject;
    std::string issuer;
    std::string serial;
    std::string sha256;
};

struct timestampSummary {
    std::string time;  // RFC 3339, UTC
    std::int64_t unixTime = 0;
    std::string authority;  // the authority's certificate subject
};

// The CAs a verifier trusts: a PEM file of them, or the system's store when none is named.
class trustedCertificates {
public:
    static Result<trustedCertificates> load(const std::optional<std::string>& caFile);
    struct state;

private:
    std::shared_ptr<state> state_;
    friend class authenticodeSignature;
};

class authenticodeSignature {
public:
    // Parses the first entry of a certificate table; it must be PKCS#7 signed data of
    // Authenticode's indirect data, with exactly one signer.
    static Result<authenticodeSignature> parse(std::span<const std::uint8_t> certificateTable);

    // True when the image digest is SHA-256, the only algorithm checked here.
    bool digestIsSha256() const { return sha256_; }
    // The algorithm as its name or, when unknown, its object identifier.
    const std::string& digestAlgorithm() const { return digestAlgorithm_; }
    const std::vector<std::uint8_t>& signedDigest() const { return digest_; }

    Result<certificateSummary> signer() const;
    // The signer's signature over the indirect data (its image digest included).
    Status verifySignature() const;
    // The signer's chain to a trusted CA at the given time; gives the trusted root's subject.
    Result<std::string> verifyChain(const trustedCertificates& trusted, std::int64_t atUnixTime) const;
    // The signer's certificate names the code-signing extended key usage.
    Status checkCodeSigningUsage() const;
    // The RFC 3161 timestamp over the signature, nothing when there is none; the authority's
    // certificate must chain to a trusted CA and be made for timestamping.
    Result<std::optional<timestampSummary>> verifyTimestamp(const trustedCertificates& trusted) const;

    struct state;

private:
    std::shared_ptr<state> state_;
    bool sha256_ = false;
    std::string digestAlgorithm_;
    std::vector<std::uint8_t> digest_;
};

}  // namespace orvo::tool
