// The Authenticode signature of a Windows executable, taken apart and checked with OpenSSL's
// libcrypto as Windows checks it: the certificate table's one WIN_CERTIFICATE entry, the PKCS#7
// signed data in it, the image digest it signs, its signer, the chain to a code-signing root, the
// timestamp (an RFC 3161 token or the older PKCS#9 countersignature) with its authority's chain to
// a timestamp root, and the signatures nested in it. The image digest itself is computed by the
// caller on the tool's own PE reader (windowsExecutable::digestedBytes).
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

// The roots a verifier trusts for one purpose: a PEM file of them, or the system's store when
// none is named. Code signing and timestamping each have their own.
class trustedCertificates {
public:
    static Result<trustedCertificates> load(const std::optional<std::string>& caFile);
    struct state;

private:
    std::shared_ptr<state> state_;
    friend class authenticodeSignature;
    friend class authenticodeTimestamp;
};

// A timestamp over a signature, whose own signature and imprint have been checked.
class authenticodeTimestamp {
public:
    std::int64_t unixTime() const { return unixTime_; }
    const std::string& time() const { return time_; }            // RFC 3339, UTC
    const std::string& authority() const { return authority_; }  // the authority's subject
    const std::string& form() const { return form_; }            // "RFC 3161" or "countersignature"

    // The authority's certificate has the time-stamping extended key usage (critical or not)
    // and chains to a root of `roots` at the stamp's own time, every CA in the chain that
    // restricts the extended key usage allowing time stamping; gives that root's subject.
    Result<std::string> verifyChain(const trustedCertificates& roots) const;

    struct state;

private:
    std::shared_ptr<state> state_;
    std::int64_t unixTime_ = 0;
    std::string time_;
    std::string authority_;
    std::string form_;
    friend class authenticodeSignature;
};

class authenticodeSignature {
public:
    // Parses a certificate table. It must hold exactly one WIN_CERTIFICATE entry of revision
    // 0x0200 and type PKCS_SIGNED_DATA, whose PKCS#7 DER fills it but for at most seven zero
    // bytes of padding; the error names what else was found.
    static Result<authenticodeSignature> parse(std::span<const std::uint8_t> certificateTable);
    // Parses one PKCS#7 signed data (DER, nothing after it) of Authenticode's indirect data
    // with exactly one signer.
    static Result<authenticodeSignature> parseSignedData(std::span<const std::uint8_t> der);

    // True when the image digest is SHA-256, the only algorithm checked here.
    bool digestIsSha256() const { return sha256_; }
    // The algorithm as its name or, when unknown, its object identifier.
    const std::string& digestAlgorithm() const { return digestAlgorithm_; }
    const std::vector<std::uint8_t>& signedDigest() const { return digest_; }

    Result<certificateSummary> signer() const;
    // The signer's signature over the indirect data (its image digest included).
    Status verifySignature() const;
    // The signer's certificate is fit for code signing: not a CA, digitalSignature when it has a
    // key usage, and the code-signing extended key usage.
    Status checkCodeSigningUsage() const;
    // The signer's chain to a root of `roots` at the given time, every CA in it that restricts
    // the extended key usage allowing code signing; gives the root's subject.
    Result<std::string> verifyChain(const trustedCertificates& roots, std::int64_t atUnixTime) const;
    // The timestamp over the signature, nothing when there is none: an RFC 3161 token (read
    // with the CMS API) or a PKCS#9 countersignature, its signature and imprint verified. More
    // than one is an error.
    Result<std::optional<authenticodeTimestamp>> timestamp() const;
    // The signatures nested in this one's signer (its nested-signature unsigned attribute), in
    // the order they are stored. Windows reads them in the primary signature only, one level
    // deep; below that, nestedCount says what is there without parsing it.
    Result<std::vector<authenticodeSignature>> nested() const;
    // How many signatures are nested in this one's signer.
    std::size_t nestedCount() const;

    struct state;

private:
    std::shared_ptr<state> state_;
    bool sha256_ = false;
    std::string digestAlgorithm_;
    std::vector<std::uint8_t> digest_;
};

}  // namespace orvo::tool
