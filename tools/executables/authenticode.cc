#include "authenticode.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>

#include "crypto.h"
#include "time_stamp.h"

namespace orvo::tool {
namespace {

// WIN_CERTIFICATE: dwLength, wRevision, wCertificateType, then the certificate itself.
constexpr std::uint16_t kWinCertificateRevision2 = 0x0200;
constexpr std::uint16_t kWinCertificateTypePkcsSignedData = 0x0002;
constexpr const char* kIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
// An RFC 3161 timestamp token as an unauthenticated attribute: the form Windows' signing tools
// write, and the one CMS defines (id-aa-timeStampToken).
constexpr const char* kTimestampTokenOids[] = {"1.3.6.1.4.1.311.3.3.1", "1.2.840.113549.1.9.16.2.14"};
constexpr const char* kCountersignatureOid = "1.2.840.113549.1.9.6";

struct pkcs7Free {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct storeFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct storeContextFree {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct bioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct verifyContextFree {
    void operator()(TS_VERIFY_CTX* c) const { TS_VERIFY_CTX_free(c); }
};
struct tstInfoFree {
    void operator()(TS_TST_INFO* t) const { TS_TST_INFO_free(t); }
};
struct signerStackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};

// OpenSSL's most recent reason, or `fallback` when it left none; the queue is emptied.
std::string openSslReason(std::string_view fallback) {
    const char* data = nullptr;
    int flags = 0;
    const unsigned long code = ERR_peek_last_error_data(&data, &flags);
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    std::string text = reason ? std::string(reason) : std::string(fallback);
    // Some reasons come with a detail, such as the certificate error behind "certificate verify error".
    if (code && data && *data && (flags & ERR_TXT_STRING)) text += std::string(" (") + data + ")";
    ERR_clear_error();
    return text;
}

std::string objectText(const ASN1_OBJECT* object) {
    char text[128] = {};
    OBJ_obj2txt(text, sizeof text, object, 1);
    return text;
}

std::string nameText(const X509_NAME* name) {
    std::unique_ptr<BIO, bioFree> out(BIO_new(BIO_s_mem()));
    if (!out || X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253) < 0) return "(unreadable name)";
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

Result<std::int64_t> unixTime(const ASN1_TIME* time) {
    std::tm parts{};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1) return fail("an unreadable time");
    return static_cast<std::int64_t>(timegm(&parts));
}

// One DER element: its tag, its content and everything after it.
struct derElement {
    std::uint8_t tag = 0;
    std::span<const std::uint8_t> content;
    std::span<const std::uint8_t> rest;
};

std::optional<derElement> readElement(std::span<const std::uint8_t> in) {
    if (in.size() < 2) return std::nullopt;
    std::size_t at = 2;
    std::size_t length = in[1];
    if (length & 0x80) {
        const std::size_t bytes = length & 0x7F;
        if (bytes == 0 || bytes > 4 || in.size() < 2 + bytes) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | in[2 + i];
        at += bytes;
    }
    if (in.size() - at < length) return std::nullopt;
    return derElement{in[0], in.subspan(at, length), in.subspan(at + length)};
}

}  // namespace

struct trustedCertificates::state {
    std::unique_ptr<X509_STORE, storeFree> store;
};

Result<trustedCertificates> trustedCertificates::load(const std::optional<std::string>& caFile) {
    auto loaded = std::make_shared<state>();
    loaded->store.reset(X509_STORE_new());
    if (!loaded->store) return fail("out of memory");
    if (caFile) {
        if (X509_STORE_load_file(loaded->store.get(), caFile->c_str()) != 1)
            return fail("cannot read the CA certificates: " + openSslReason("no certificate found"));
    } else if (X509_STORE_set_default_paths(loaded->store.get()) != 1) {
        return fail("cannot read the system's CA certificates: " + openSslReason("unknown error"));
    }
    trustedCertificates trusted;
    trusted.state_ = std::move(loaded);
    return trusted;
}

struct authenticodeSignature::state {
    std::unique_ptr<PKCS7, pkcs7Free> pkcs7;
    std::vector<std::uint8_t> signedContent;  // the indirect data's content octets, as signed
    X509* signer = nullptr;                   // owned by pkcs7
    PKCS7_SIGNER_INFO* signerInfo = nullptr;  // owned by pkcs7
};

Result<authenticodeSignature> authenticodeSignature::parse(std::span<const std::uint8_t> table) {
    if (table.size() < 8) return fail("its certificate table is cut short");
    const std::uint32_t length = table[0] | table[1] << 8 | table[2] << 16 | static_cast<std::uint32_t>(table[3]) << 24;
    const std::uint16_t revision = static_cast<std::uint16_t>(table[4] | table[5] << 8);
    const std::uint16_t type = static_cast<std::uint16_t>(table[6] | table[7] << 8);
    if (length < 8 || length > table.size()) return fail("its certificate table is damaged");
    if (revision != kWinCertificateRevision2 || type != kWinCertificateTypePkcsSignedData)
        return fail("its certificate table holds no PKCS#7 signature");

    auto parsed = std::make_shared<state>();
    const unsigned char* der = table.data() + 8;
    parsed->pkcs7.reset(d2i_PKCS7(nullptr, &der, static_cast<long>(length - 8)));
    PKCS7* p7 = parsed->pkcs7.get();
    if (!p7 || !PKCS7_type_is_signed(p7) || !p7->d.sign || !p7->d.sign->contents)
        return fail("its signature is not PKCS#7 signed data: " + openSslReason("malformed"));
    PKCS7* contents = p7->d.sign->contents;
    if (objectText(contents->type) != kIndirectDataOid || !contents->d.other ||
        contents->d.other->type != V_ASN1_SEQUENCE)
        return fail("its signature does not sign Authenticode indirect data");
    const ASN1_STRING* sequence = contents->d.other->value.sequence;
    const std::span<const std::uint8_t> whole(sequence->data, static_cast<std::size_t>(sequence->length));

    // SpcIndirectDataContent ::= SEQUENCE { data, messageDigest DigestInfo }; what is signed is
    // its content octets, without the SEQUENCE's own tag and length.
    const auto outer = readElement(whole);
    if (!outer || outer->tag != 0x30) return fail("its indirect data is damaged");
    parsed->signedContent.assign(outer->content.begin(), outer->content.end());
    const auto data = readElement(outer->content);
    const auto digestInfo = data ? readElement(data->rest) : std::nullopt;
    const auto algorithm = digestInfo ? readElement(digestInfo->content) : std::nullopt;
    const auto digest = algorithm ? readElement(algorithm->rest) : std::nullopt;
    const auto algorithmOid = algorithm ? readElement(algorithm->content) : std::nullopt;
    if (!digestInfo || digestInfo->tag != 0x30 || !algorithm || algorithm->tag != 0x30 || !digest ||
        digest->tag != 0x04 || !algorithmOid || algorithmOid->tag != 0x06)
        return fail("its indirect data is damaged");

    authenticodeSignature signature;
    std::vector<std::uint8_t> oidDer(algorithmOid->content.begin(), algorithmOid->content.end());
    oidDer.insert(oidDer.begin(), {0x06, static_cast<std::uint8_t>(oidDer.size())});
    const unsigned char* oidBytes = oidDer.data();
    ASN1_OBJECT* oid = oidDer.size() < 129 ? d2i_ASN1_OBJECT(nullptr, &oidBytes, static_cast<long>(oidDer.size())) : nullptr;
    if (!oid) return fail("its indirect data is damaged");
    const int nid = OBJ_obj2nid(oid);
    signature.sha256_ = nid == NID_sha256;
    signature.digestAlgorithm_ = nid == NID_undef ? objectText(oid) : std::string(OBJ_nid2sn(nid));
    ASN1_OBJECT_free(oid);
    if (signature.sha256_) signature.digestAlgorithm_ = "SHA-256";
    signature.digest_.assign(digest->content.begin(), digest->content.end());

    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
    if (!signers || sk_PKCS7_SIGNER_INFO_num(signers) != 1) return fail("its signature does not have exactly one signer");
    parsed->signerInfo = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    const std::unique_ptr<STACK_OF(X509), signerStackFree> signerCertificates(PKCS7_get0_signers(p7, nullptr, 0));
    if (!signerCertificates || sk_X509_num(signerCertificates.get()) != 1)
        return fail("its signature does not carry the signer's certificate: " + openSslReason("not found"));
    parsed->signer = sk_X509_value(signerCertificates.get(), 0);
    signature.state_ = std::move(parsed);
    return signature;
}

Result<certificateSummary> authenticodeSignature::signer() const {
    X509* certificate = state_->signer;
    certificateSummary summary;
    summary.subject = nameText(X509_get_subject_name(certificate));
    summary.issuer = nameText(X509_get_issuer_name(certificate));
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
    summary.serial = crypto::hexLower(std::span<const std::uint8_t>(serial->data, static_cast<std::size_t>(serial->length)));
    unsigned char* der = nullptr;
    const int size = i2d_X509(certificate, &der);
    if (size <= 0) return fail("the signer's certificate cannot be encoded: " + openSslReason("unknown error"));
    summary.sha256 = crypto::hexLower(crypto::sha256(std::span<const std::uint8_t>(der, static_cast<std::size_t>(size))));
    OPENSSL_free(der);
    return summary;
}

Status authenticodeSignature::verifySignature() const {
    std::unique_ptr<BIO, bioFree> content(
        BIO_new_mem_buf(state_->signedContent.data(), static_cast<int>(state_->signedContent.size())));
    if (!content) return fail("out of memory");
    // The chain is verifyChain's: here only the signer's signature over the content.
    if (PKCS7_verify(state_->pkcs7.get(), nullptr, nullptr, content.get(), nullptr, PKCS7_NOVERIFY | PKCS7_BINARY) != 1)
        return fail("the signer's signature does not verify: " + openSslReason("bad signature"));
    return {};
}

Result<std::string> authenticodeSignature::verifyChain(const trustedCertificates& trusted, std::int64_t atUnixTime) const {
    std::unique_ptr<X509_STORE_CTX, storeContextFree> context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), trusted.state_->store.get(), state_->signer,
                                        state_->pkcs7->d.sign->cert) != 1)
        return fail("out of memory");
    X509_STORE_CTX_set_time(context.get(), 0, static_cast<time_t>(atUnixTime));
    if (X509_verify_cert(context.get()) != 1)
        return fail(std::string(X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()))) +
                    " (issuer " + nameText(X509_get_issuer_name(state_->signer)) + ")");
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
    return nameText(X509_get_subject_name(sk_X509_value(chain, sk_X509_num(chain) - 1)));
}

Status authenticodeSignature::checkCodeSigningUsage() const {
    X509* certificate = state_->signer;
    if (!(X509_get_extension_flags(certificate) & EXFLAG_XKUSAGE) ||
        !(X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN))
        return fail("the signer's certificate lacks the code-signing extended key usage");
    return {};
}

Result<std::optional<timestampSummary>> authenticodeSignature::verifyTimestamp(const trustedCertificates& trusted) const {
    const STACK_OF(X509_ATTRIBUTE)* attributes = state_->signerInfo->unauth_attr;
    const ASN1_TYPE* token = nullptr;
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
        const std::string oid = objectText(X509_ATTRIBUTE_get0_object(attribute));
        if (oid == kCountersignatureOid)
            return fail("a countersignature timestamp (the older form), which is not checked here; timestamp with an RFC 3161 authority");
        for (const char* tokenOid : kTimestampTokenOids)
            if (oid == tokenOid) token = X509_ATTRIBUTE_get0_type(attribute, 0);
    }
    if (!token) return std::optional<timestampSummary>{};
    if (token->type != V_ASN1_SEQUENCE) return fail("the timestamp token is damaged");
    const unsigned char* der = token->value.sequence->data;
    std::unique_ptr<PKCS7, pkcs7Free> tokenPkcs7(d2i_PKCS7(nullptr, &der, token->value.sequence->length));
    if (!tokenPkcs7) return fail("the timestamp token is damaged: " + openSslReason("malformed"));

    // The token stamps the signature value: its imprint is the digest of the encrypted digest.
    const ASN1_OCTET_STRING* signatureValue = state_->signerInfo->enc_digest;
    std::unique_ptr<TS_VERIFY_CTX, verifyContextFree> context(TS_VERIFY_CTX_new());
    BIO* stamped = BIO_new_mem_buf(signatureValue->data, signatureValue->length);
    if (!context || !stamped || X509_STORE_up_ref(trusted.state_->store.get()) != 1) {
        BIO_free(stamped);
        return fail("out of memory");
    }
    // The context owns what it is given from here on.
    TS_VERIFY_CTX_set_data(context.get(), stamped);
    TS_VERIFY_CTX_set_store(context.get(), trusted.state_->store.get());
    TS_VERIFY_CTX_set_flags(context.get(), TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_DATA);
    if (TS_RESP_verify_token(context.get(), tokenPkcs7.get()) != 1)
        return fail("the timestamp does not verify: " + openSslReason("bad timestamp"));

    const std::unique_ptr<TS_TST_INFO, tstInfoFree> info(PKCS7_to_TS_TST_INFO(tokenPkcs7.get()));
    const auto when = info ? unixTime(TS_TST_INFO_get_time(info.get())) : Result<std::int64_t>(fail("damaged"));
    if (!when.ok()) return fail("the timestamp's time cannot be read");
    const std::unique_ptr<STACK_OF(X509), signerStackFree> authorities(PKCS7_get0_signers(tokenPkcs7.get(), nullptr, 0));
    ERR_clear_error();
    timestampSummary summary;
    summary.unixTime = *when;
    summary.time = rfc3339Utc(*when * 1'000'000'000);
    summary.authority = authorities && sk_X509_num(authorities.get()) == 1
                            ? nameText(X509_get_subject_name(sk_X509_value(authorities.get(), 0)))
                            : "(unnamed authority)";
    return std::optional<timestampSummary>(std::move(summary));
}

}  // namespace orvo::tool
