/*
 * Reduces a certificate table to one PKCS#7 blob, decodes it, and answers separate questions about
 * its signature, certificate usage, chain and timestamp. parse strips the table framing and passes
 * the DER to parseSignedData, which nested also uses for inner signatures. Copies of a signature
 * share one decoded state through a shared_ptr. Success of one check says nothing about the
 * others: a caller combines verifySignature, checkCodeSigningUsage and verifyChain, and compares
 * signedDigest with the image's own digest. timestamp checks a stamp's signature and imprint,
 * while trust in its authority needs that stamp's verifyChain as well.
 */
#include "authenticode.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "crypto.h"
#include "der.h"
#include "utc_text.h"

namespace orvo::tool {
namespace {

// WIN_CERTIFICATE: dwLength, wRevision, wCertificateType, then the certificate itself.
constexpr std::uint16_t kWinCertificateRevision2 = 0x0200;
constexpr std::uint16_t kWinCertificateTypePkcsSignedData = 0x0002;
// Entries of the table start at 8-byte boundaries; the padding before the next is zeros.
constexpr std::size_t kMostPadding = 7;
// Object identifiers are kept as dotted text because objectText produces that form, so they can be
// compared as strings without registering them with OpenSSL.
constexpr const char* kIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
// An RFC 3161 timestamp token as an unauthenticated attribute: the form Windows' signing tools
// write, and the one CMS defines (id-aa-timeStampToken).
constexpr const char* kTimestampTokenOids[] = {"1.3.6.1.4.1.311.3.3.1", "1.2.840.113549.1.9.16.2.14"};
// The older form: the authority's signer information over the signature value.
constexpr const char* kCountersignatureOid = "1.2.840.113549.1.9.6";
// A further whole signature (another PKCS#7 signed data) inside the first one's signer.
constexpr const char* kNestedSignatureOid = "1.3.6.1.4.1.311.2.4.1";

struct pkcs7Free {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct signerInfoFree {
    void operator()(PKCS7_SIGNER_INFO* p) const { PKCS7_SIGNER_INFO_free(p); }
};
struct cmsFree {
    void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
struct storeFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct storeContextFree {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
// Frees a whole BIO chain, not just its head. readCountersignature relies on this once it has
// pushed the memory BIO under the digesting one.
struct bioFree {
    void operator()(BIO* b) const { BIO_free_all(b); }
};
struct tstInfoFree {
    void operator()(TS_TST_INFO* t) const { TS_TST_INFO_free(t); }
};
struct certificateFree {
    void operator()(X509* c) const { X509_free(c); }
};
// A stack that owns its certificates.
struct certificatesFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
// A stack whose certificates belong to something else.
struct stackFree {
    // Frees the array and leaves the reference counts of its certificates alone. certificatesFree
    // on such a borrowed stack would release certificates that the CMS or PKCS#7 structure
    // releases again later.
    void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};

using ownedCertificates = std::unique_ptr<STACK_OF(X509), certificatesFree>;

// OpenSSL's most recent reason, or `fallback` when it left none; the queue is emptied.
std::string openSslReason(std::string_view fallback) {
    const char* data = nullptr;
    int flags = 0;
    // Peeking leaves the entry in the queue, which still owns the detail text that data points to.
    // Both strings are therefore copied into text before ERR_clear_error runs. Emptying the queue
    // keeps a reason from one failure out of the message of the next.
    const unsigned long code = ERR_peek_last_error_data(&data, &flags);
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    std::string text = reason ? std::string(reason) : std::string(fallback);
    // Some reasons come with a detail, such as the certificate error behind "certificate verify error".
    if (code && data && *data && (flags & ERR_TXT_STRING)) text += std::string(" (") + data + ")";
    ERR_clear_error();
    return text;
}

// The last argument of OBJ_obj2txt asks for dotted numbers even when OpenSSL knows a name for the
// object, so the comparisons with the constants above do not depend on its name table. The zeroed
// buffer makes a failed conversion come out as an empty string, and a text longer than 127
// characters is cut.
std::string objectText(const ASN1_OBJECT* object) {
    char text[128] = {};
    OBJ_obj2txt(text, sizeof text, object, 1);
    return text;
}

bool isNestedSignature(X509_ATTRIBUTE* attribute) {
    return objectText(X509_ATTRIBUTE_get0_object(attribute)) == kNestedSignatureOid;
}

// Prints the name into a memory BIO and copies it out, because the BIO owns the buffer and
// releases it on return. The size comes from the BIO, as its data has no terminating zero.
std::string nameText(const X509_NAME* name) {
    std::unique_ptr<BIO, bioFree> out(BIO_new(BIO_s_mem()));
    if (!out || X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253) < 0) return "(unreadable name)";
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string hex16(std::uint16_t value) {
    // "0x" and four hex digits take six characters and the terminating zero a seventh, so eight
    // are enough for any 16-bit value: 0x0200 prints as "0x0200".
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

Result<std::int64_t> unixTime(const ASN1_TIME* time) {
    std::tm parts{};
    // The null test has to come first: ASN1_TIME_to_tm reads a null time as the current time, so a
    // missing time would otherwise pass as now. timegm then takes the fields as UTC, where mktime
    // would apply the machine's time zone.
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1) return fail("an unreadable time");
    return static_cast<std::int64_t>(timegm(&parts));
}

// Gives a view, not a copy: it is valid while the ASN.1 structure that holds the string lives.
std::span<const std::uint8_t> bytesOf(const ASN1_STRING* s) {
    return {ASN1_STRING_get0_data(s), static_cast<std::size_t>(ASN1_STRING_length(s))};
}

// The PKCS#7 DER in a certificate table that holds nothing else: one entry, of the one revision
// and type Windows reads, its DER followed by no more than the padding to the next boundary.
// Bytes anywhere else would lie outside the image digest and outside the signature.
Result<std::span<const std::uint8_t>> signedDataOf(std::span<const std::uint8_t> table) {
    if (table.size() < 8) return fail("its certificate table is cut short");
    // The length is little-endian and counts the 8 header bytes as well. The top byte is widened
    // to unsigned before the shift, since a value of 0x80 or more shifted by 24 would not fit a
    // signed int.
    const std::uint32_t length = table[0] | table[1] << 8 | table[2] << 16 | static_cast<std::uint32_t>(table[3]) << 24;
    const auto revision = static_cast<std::uint16_t>(table[4] | table[5] << 8);
    const auto type = static_cast<std::uint16_t>(table[6] | table[7] << 8);
    if (length < 8 || length > table.size())
        return fail("its certificate table entry claims " + std::to_string(length) + " bytes of the table's " +
                    std::to_string(table.size()));
    if (revision != kWinCertificateRevision2)
        return fail("its certificate table entry has revision " + hex16(revision) + ", not 0x0200");
    if (type != kWinCertificateTypePkcsSignedData)
        return fail("its certificate table entry is of type " + hex16(type) + ", not PKCS_SIGNED_DATA (0x0002)");
    std::span<const std::uint8_t> entry = table.subspan(8, length - 8);
    const auto signedData = der::readElement(entry);
    if (!signedData.ok()) return fail("its signature's DER is damaged: " + signedData.error().message);
    // Rounds the entry's length up to the next multiple of 8; seven serves both as the most
    // padding and as the mask. A DER of 1229 bytes gives length 1237, and (1237 + 7) & ~7 is 1240.
    // A table of 1240 bytes then ends at that boundary, while a longer one has a second entry. A
    // table that stops at 1237, without padding, passes too.
    const std::size_t nextEntry = (std::size_t{length} + kMostPadding) & ~kMostPadding;
    if (nextEntry < table.size())
        return fail("its certificate table holds a second entry: " + std::to_string(table.size() - nextEntry) +
                    " bytes after the first");
    // Measured from the end of the DER to the end of the table, not of the entry, so padding is
    // judged alike whether the entry's length counts it or not. With 1229 bytes of DER in a table
    // of 1240, 1240 - 8 - 1229 leaves 3 bytes, which must be zero.
    const auto after = table.subspan(8 + signedData->encoded.size());
    if (after.size() > kMostPadding)
        return fail("its certificate table entry holds " + std::to_string(after.size()) +
                    " bytes after the signature's DER, more than the 7 bytes of padding");
    if (std::any_of(after.begin(), after.end(), [](std::uint8_t b) { return b != 0; }))
        return fail("its certificate table pads the signature with bytes other than zero");
    return signedData->encoded;
}

// The digest of `data` with the algorithm `algorithm` names, or nothing for an unknown one.
std::optional<std::vector<std::uint8_t>> digestWith(const ASN1_OBJECT* algorithm, std::span<const std::uint8_t> data) {
    const EVP_MD* md = EVP_get_digestbyobj(algorithm);
    if (!md) return std::nullopt;
    // Sized for the longest digest OpenSSL has, then cut to what was written, for example 32 bytes
    // for SHA-256. The length matters to readToken, which compares it along with the bytes.
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr) != 1) return std::nullopt;
    out.resize(size);
    return out;
}

// What a timestamp of either form gives once its own signature and imprint hold.
struct stampFacts {
    std::int64_t unixTime = 0;
    std::unique_ptr<X509, certificateFree> authority;
    ownedCertificates certificates;  // to build the authority's chain from
};

// An RFC 3161 token: CMS signed data of a TSTInfo whose imprint is the digest of the signature
// value. The CMS API reads every certificate choice (a v1AttrCert among them), which the PKCS#7
// one cannot.
Result<stampFacts> readToken(std::span<const std::uint8_t> token, std::span<const std::uint8_t> signatureValue) {
    const unsigned char* at = token.data();
    const std::unique_ptr<CMS_ContentInfo, cmsFree> cms(d2i_CMS_ContentInfo(nullptr, &at, static_cast<long>(token.size())));
    // d2i moves the pointer past what it decoded, so anything short of the end means trailing
    // bytes, which are refused.
    if (!cms || at != token.data() + token.size())
        return fail("the RFC 3161 timestamp token is damaged: " + openSslReason("malformed"));
    if (OBJ_obj2nid(CMS_get0_eContentType(cms.get())) != NID_id_smime_ct_TSTInfo)
        return fail("the RFC 3161 timestamp token holds no timestamp information");
    // Receives the signed content that CMS_verify writes out; the TSTInfo is decoded from it
    // below. What is parsed is thus the very content the signature was checked over.
    const std::unique_ptr<BIO, bioFree> content(BIO_new(BIO_s_mem()));
    if (!content) return fail("out of memory");
    // Only the token's own signature here; the authority's chain is judged with its roots.
    if (CMS_verify(cms.get(), nullptr, nullptr, nullptr, content.get(), CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1)
        return fail("the timestamp's signature does not verify: " + openSslReason("bad signature"));
    // CMS_get0_signers has certificates to give only after CMS_verify has succeeded, so this order
    // matters. The stack is ours to free, but its certificates belong to the CMS structure.
    const std::unique_ptr<STACK_OF(X509), stackFree> signers(CMS_get0_signers(cms.get()));
    if (!signers || sk_X509_num(signers.get()) != 1) return fail("the RFC 3161 timestamp token does not have exactly one signer");
    const std::unique_ptr<TS_TST_INFO, tstInfoFree> info(d2i_TS_TST_INFO_bio(content.get(), nullptr));
    if (!info) return fail("the RFC 3161 timestamp token's information is damaged: " + openSslReason("malformed"));
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
    const X509_ALGOR* algorithm = TS_MSG_IMPRINT_get_algo(imprint);
    const auto expected = digestWith(algorithm->algorithm, signatureValue);
    if (!expected) return fail("the timestamp's imprint uses an unknown digest " + objectText(algorithm->algorithm));
    const auto stamped = bytesOf(TS_MSG_IMPRINT_get_msg(imprint));
    // With both end iterators given, std::equal also fails on different lengths, so an imprint cut
    // short to a prefix of the digest does not match.
    if (!std::equal(stamped.begin(), stamped.end(), expected->begin(), expected->end()))
        return fail("the timestamp is over another signature value: its imprint does not match");
    const auto when = unixTime(TS_TST_INFO_get_time(info.get()));
    if (!when.ok()) return fail("the timestamp's time cannot be read");
    stampFacts facts;
    facts.unixTime = *when;
    X509* authority = sk_X509_value(signers.get(), 0);
    // The signer is borrowed from the CMS structure, which is freed on return; the extra reference
    // is the one that facts.authority releases.
    X509_up_ref(authority);
    facts.authority.reset(authority);
    facts.certificates.reset(CMS_get1_certs(cms.get()));
    // CMS_get1_certs gives null when the token embeds no certificates. An empty stack stands in
    // for that, so holders of the facts have a stack in either case.
    if (!facts.certificates) facts.certificates.reset(sk_X509_new_null());
    return facts;
}

// A PKCS#9 countersignature: the authority's signer information over the signature value, its
// certificate among the signature's own, the time in its signed attributes.
Result<stampFacts> readCountersignature(std::span<const std::uint8_t> der, PKCS7* outer, const ASN1_OCTET_STRING* signatureValue) {
    const unsigned char* at = der.data();
    const std::unique_ptr<PKCS7_SIGNER_INFO, signerInfoFree> counter(
        d2i_PKCS7_SIGNER_INFO(nullptr, &at, static_cast<long>(der.size())));
    if (!counter || at != der.data() + der.size() || !counter->issuer_and_serial)
        return fail("the countersignature timestamp is damaged: " + openSslReason("malformed"));
    STACK_OF(X509)* certificates = outer->d.sign->cert;
    // The signer information names its certificate by issuer and serial, and the lookup gives a
    // pointer that still belongs to the outer signature.
    X509* authority = X509_find_by_issuer_and_serial(certificates, counter->issuer_and_serial->issuer,
                                                     counter->issuer_and_serial->serial);
    if (!authority) return fail("the countersignature timestamp's certificate is not in the signature");
    if (sk_X509_ATTRIBUTE_num(counter->auth_attr) == 0)
        return fail("the countersignature timestamp has no signed attributes, so no time");
    const EVP_MD* md = EVP_get_digestbyobj(counter->digest_alg->algorithm);
    if (!md) return fail("the countersignature timestamp uses an unknown digest " + objectText(counter->digest_alg->algorithm));
    // PKCS7_signatureVerify takes the digest of what was signed from a digesting BIO.
    std::unique_ptr<BIO, bioFree> digesting(BIO_new(BIO_f_md()));
    BIO* stamped = BIO_new_mem_buf(signatureValue->data, signatureValue->length);
    if (!digesting || !stamped || BIO_set_md(digesting.get(), md) != 1) {
        // The two BIOs are not linked yet, so the memory one has to be freed by hand here.
        // BIO_free accepts null, which covers the case where its own allocation failed.
        BIO_free(stamped);
        return fail("out of memory");
    }
    BIO_push(digesting.get(), stamped);
    unsigned char sink[256];
    // Reading through the digesting BIO is what feeds the digest; the bytes themselves are thrown
    // away. Without draining it first, PKCS7_signatureVerify would compare the digest of an empty
    // input with the one in the signed attributes.
    while (BIO_read(digesting.get(), sink, sizeof sink) > 0) {
    }
    if (PKCS7_signatureVerify(digesting.get(), outer, counter.get(), authority) != 1)
        return fail("the countersignature timestamp does not verify: " + openSslReason("bad signature"));
    const ASN1_TYPE* signingTime = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime);
    if (!signingTime || (signingTime->type != V_ASN1_UTCTIME && signingTime->type != V_ASN1_GENERALIZEDTIME))
        return fail("the countersignature timestamp has no signing time");
    // UTCTime and GeneralizedTime are both ASN1_STRING structures that carry their own type, so
    // this one union member serves for either. The test above has excluded every other type, for
    // which the pointer would mean something else.
    const auto when = unixTime(signingTime->value.utctime);
    if (!when.ok()) return fail("the timestamp's time cannot be read");
    stampFacts facts;
    facts.unixTime = *when;
    X509_up_ref(authority);
    facts.authority.reset(authority);
    // Copies the stack and takes a reference to every certificate in it, so the timestamp can
    // build its chain after the outer signature is gone.
    facts.certificates.reset(X509_chain_up_ref(certificates));
    if (!facts.certificates) return fail("out of memory");
    return facts;
}

// The chain of `leaf` to a root of `store` at `atUnixTime`; gives the context for its chain, or
// the error with the issuer that could not be trusted.
Result<std::unique_ptr<X509_STORE_CTX, storeContextFree>> buildChain(X509_STORE* store, X509* leaf, STACK_OF(X509) * untrusted,
                                                                     std::int64_t atUnixTime) {
    std::unique_ptr<X509_STORE_CTX, storeContextFree> context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store, leaf, untrusted) != 1) return fail("out of memory");
    X509_STORE_CTX_set_time(context.get(), 0, static_cast<time_t>(atUnixTime));
    if (X509_verify_cert(context.get()) != 1) {
        const int error = X509_STORE_CTX_get_error(context.get());
        X509* at = X509_STORE_CTX_get_current_cert(context.get());
        ERR_clear_error();
        // OpenSSL may have no current certificate for an error, and then the leaf's issuer is
        // named instead.
        return fail(std::string(X509_verify_cert_error_string(error)) + " (issuer " +
                    nameText(X509_get_issuer_name(at ? at : leaf)) + ")");
    }
    return context;
}

// Windows narrows the usage along a chain: a CA that names extended key usages passes on only
// those. Gives the subject of the first CA above the leaf that names some but not `usage` (an
// XKU_ flag), or nothing when every one allows it.
std::optional<std::string> caNarrowingAway(X509_STORE_CTX* context, std::uint32_t usage) {
    STACK_OF(X509)* certificates = X509_STORE_CTX_get0_chain(context);
    // Index 0 is the leaf, whose usage the callers judge by a stricter rule: a leaf must name the
    // usage, while a CA without the extension passes. For leaf, intermediate and root, indexes 1
    // and 2 are looked at, and an intermediate that names just server authentication is the one
    // reported for code signing.
    for (int i = 1; i < sk_X509_num(certificates); ++i) {
        X509* ca = sk_X509_value(certificates, i);
        if ((X509_get_extension_flags(ca) & EXFLAG_XKUSAGE) && !(X509_get_extended_key_usage(ca) & usage))
            return nameText(X509_get_subject_name(ca));
    }
    return std::nullopt;
}

// Needs a context whose verification succeeded, so the chain has at least one certificate. The
// root is last: index 2 in a chain of three, or index 0 when the leaf is itself the trusted root.
std::string rootOf(X509_STORE_CTX* context) {
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context);
    return nameText(X509_get_subject_name(sk_X509_value(chain, sk_X509_num(chain) - 1)));
}

}  // namespace

struct trustedCertificates::state {
    std::unique_ptr<X509_STORE, storeFree> store;
};

// A named file replaces the system's store and is not added to it. Copies of the result share one
// store through the shared_ptr, so loading once per purpose is enough.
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

// Separate from the signature's state: a timestamp stays usable after the authenticodeSignature it
// came from is destroyed.
struct authenticodeTimestamp::state {
    std::unique_ptr<X509, certificateFree> authority;
    ownedCertificates certificates;
};

// Checks the authority's own usage first, then the chain, then the usages its CAs pass on. The
// flag test cannot be dropped: OpenSSL reports all usage bits as set when the extension is absent,
// so the mask alone would accept a certificate that names no usage.
Result<std::string> authenticodeTimestamp::verifyChain(const trustedCertificates& roots) const {
    X509* authority = state_->authority.get();
    // Marked critical or not: RFC 3161 asks authorities to mark it, but Windows does not require
    // it, and authorities whose stamps Windows accepts have left it unmarked.
    if (!(X509_get_extension_flags(authority) & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(authority) & XKU_TIMESTAMP))
        return fail("the authority's certificate lacks the time-stamping extended key usage");
    // At the stamp's time: that is what a timestamp is for, once the authority's certificate expires.
    const auto chain = buildChain(roots.state_->store.get(), authority, state_->certificates.get(), unixTime_);
    if (!chain.ok()) return chain.error();
    if (const auto ca = caNarrowingAway(chain->get(), XKU_TIMESTAMP))
        return fail("the CA " + *ca + " limits the extended key usage of its chain, and time stamping is not among it");
    return rootOf(chain->get());
}

struct authenticodeSignature::state {
    std::unique_ptr<PKCS7, pkcs7Free> pkcs7;
    std::vector<std::uint8_t> signedContent;  // the indirect data's content octets, as signed
    // Both pointers lead into the pkcs7 above, so they are valid as long as this state is. Copies
    // of a signature share the state and do not duplicate it, which keeps them so.
    X509* signer = nullptr;                   // owned by pkcs7
    PKCS7_SIGNER_INFO* signerInfo = nullptr;  // owned by pkcs7
};

// The result keeps no view of the table: the decoder and the assigned vectors copy what they need,
// so the caller may release the bytes afterwards.
Result<authenticodeSignature> authenticodeSignature::parse(std::span<const std::uint8_t> table) {
    const auto signedData = signedDataOf(table);
    if (!signedData.ok()) return signedData.error();
    return parseSignedData(*signedData);
}

Result<authenticodeSignature> authenticodeSignature::parseSignedData(std::span<const std::uint8_t> der) {
    auto parsed = std::make_shared<state>();
    const unsigned char* at = der.data();
    parsed->pkcs7.reset(d2i_PKCS7(nullptr, &at, static_cast<long>(der.size())));
    PKCS7* p7 = parsed->pkcs7.get();
    if (!p7 || !PKCS7_type_is_signed(p7) || !p7->d.sign || !p7->d.sign->contents)
        return fail("its signature is not PKCS#7 signed data: " + openSslReason("malformed"));
    if (at != der.data() + der.size()) return fail("its signature's DER is damaged: trailing data");
    PKCS7* contents = p7->d.sign->contents;
    // OpenSSL's PKCS#7 decoder does not know this content type, so it leaves the value as a
    // generic ASN.1 one in d.other. For a SEQUENCE that value keeps the whole encoding, tag and
    // length included, which is why it is read as an element below.
    if (objectText(contents->type) != kIndirectDataOid || !contents->d.other ||
        contents->d.other->type != V_ASN1_SEQUENCE)
        return fail("its signature does not sign Authenticode indirect data");

    // SpcIndirectDataContent ::= SEQUENCE { data, messageDigest DigestInfo }; what is signed is
    // its content octets, without the SEQUENCE's own tag and length.
    std::span<const std::uint8_t> rest = bytesOf(contents->d.other->value.sequence);
    const auto outer = der::readElement(rest);
    if (!outer.ok() || outer->tag != 0x30 || !rest.empty()) return fail("its indirect data is damaged");
    parsed->signedContent.assign(outer->content.begin(), outer->content.end());
    std::span<const std::uint8_t> fields = outer->content;
    // readElement advances the span it is given, so the calls must stay in the order of the
    // fields. A failed step hands its error to the next instead of reading on, and the one test at
    // the end covers them all. For SHA-256 with NULL parameters, DigestInfo holds 49 bytes: 15 for
    // the algorithm's SEQUENCE and 34 for the OCTET STRING, whose content is the 32-byte digest.
    const auto data = der::readElement(fields);
    const auto digestInfo = data.ok() ? der::readElement(fields) : data;
    std::span<const std::uint8_t> digestFields = digestInfo.ok() ? digestInfo->content : std::span<const std::uint8_t>{};
    const auto algorithm = der::readElement(digestFields);
    const auto digest = algorithm.ok() ? der::readElement(digestFields) : algorithm;
    std::span<const std::uint8_t> algorithmFields = algorithm.ok() ? algorithm->content : std::span<const std::uint8_t>{};
    const auto algorithmOid = der::readElement(algorithmFields);
    if (!digestInfo.ok() || digestInfo->tag != 0x30 || !algorithm.ok() || algorithm->tag != 0x30 || !digest.ok() ||
        digest->tag != 0x04 || !algorithmOid.ok() || algorithmOid->tag != 0x06)
        return fail("its indirect data is damaged");

    authenticodeSignature signature;
    // d2i_ASN1_OBJECT expects tag and length too, hence encoded and not content. It advances the
    // pointer it gets, so it is given a separate one.
    const unsigned char* oidBytes = algorithmOid->encoded.data();
    ASN1_OBJECT* oid = d2i_ASN1_OBJECT(nullptr, &oidBytes, static_cast<long>(algorithmOid->encoded.size()));
    if (!oid) return fail("its indirect data is damaged");
    const int nid = OBJ_obj2nid(oid);
    signature.sha256_ = nid == NID_sha256;
    signature.digestAlgorithm_ = nid == NID_undef ? objectText(oid) : std::string(OBJ_nid2sn(nid));
    ASN1_OBJECT_free(oid);
    // Replaces OpenSSL's short name "SHA256" with the usual spelling. Other known algorithms keep
    // their short name, such as "SHA1".
    if (signature.sha256_) signature.digestAlgorithm_ = "SHA-256";
    signature.digest_.assign(digest->content.begin(), digest->content.end());

    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
    if (!signers || sk_PKCS7_SIGNER_INFO_num(signers) != 1) return fail("its signature does not have exactly one signer");
    parsed->signerInfo = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    // Finds the signer's certificate among those in the PKCS#7 by issuer and serial. Freeing this
    // stack on return leaves the certificate alive, since pkcs7 owns it, so the pointer saved
    // below stays good.
    const std::unique_ptr<STACK_OF(X509), stackFree> signerCertificates(PKCS7_get0_signers(p7, nullptr, 0));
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
    // OpenSSL holds the serial as its magnitude, without the zero octet that DER puts before a
    // high first bit: an encoded 00 9c 41 is shown as 9c41.
    summary.serial = crypto::hexLower(bytesOf(X509_get0_serialNumber(certificate)));
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, so it has to be released with
    // OPENSSL_free, and not before the hash has been taken.
    const int size = i2d_X509(certificate, &der);
    if (size <= 0) return fail("the signer's certificate cannot be encoded: " + openSslReason("unknown error"));
    summary.sha256 = crypto::hexLower(crypto::sha256(std::span<const std::uint8_t>(der, static_cast<std::size_t>(size))));
    OPENSSL_free(der);
    return summary;
}

Status authenticodeSignature::verifySignature() const {
    // Wraps signedContent without copying it and passes it as separate content, so the digest
    // covers the octets inside the SEQUENCE and not its header. A new BIO is made for every call
    // because verification reads it to the end.
    std::unique_ptr<BIO, bioFree> content(
        BIO_new_mem_buf(state_->signedContent.data(), static_cast<int>(state_->signedContent.size())));
    if (!content) return fail("out of memory");
    // PKCS7_verify leaks its copy of the content when it cannot set up a digest, so an unknown
    // algorithm is refused before it is called.
    STACK_OF(X509_ALGOR)* algorithms = state_->pkcs7->d.sign->md_algs;
    for (int i = 0; i < sk_X509_ALGOR_num(algorithms); ++i) {
        const ASN1_OBJECT* algorithm = sk_X509_ALGOR_value(algorithms, i)->algorithm;
        if (!EVP_get_digestbyobj(algorithm))
            return fail("the signer's signature does not verify: it names the unknown digest " + objectText(algorithm));
    }
    // The chain is verifyChain's: here only the signer's signature over the content.
    if (PKCS7_verify(state_->pkcs7.get(), nullptr, nullptr, content.get(), nullptr, PKCS7_NOVERIFY | PKCS7_BINARY) != 1)
        return fail("the signer's signature does not verify: " + openSslReason("bad signature"));
    return {};
}

// Looks at the signer's certificate alone. Key usage is optional and is tested when present, while
// the extended key usage must be there. The presence flags decide this, because OpenSSL's getters
// report all bits set for an absent extension.
Status authenticodeSignature::checkCodeSigningUsage() const {
    X509* certificate = state_->signer;
    const std::uint32_t flags = X509_get_extension_flags(certificate);
    if (flags & EXFLAG_CA) return fail("the signer's certificate is a CA certificate (CA:TRUE), which Windows refuses as a code signer");
    if ((flags & EXFLAG_KUSAGE) && !(X509_get_key_usage(certificate) & KU_DIGITAL_SIGNATURE))
        return fail("the signer's certificate has a key usage without digitalSignature");
    if (!(flags & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN))
        return fail("the signer's certificate lacks the code-signing extended key usage");
    return {};
}

// Unlike the timestamp's verifyChain, this does not test the leaf's own usage; that is
// checkCodeSigningUsage's part. The caller chooses the time: with a verified timestamp's unixTime,
// a signer certificate that has expired since can still chain.
Result<std::string> authenticodeSignature::verifyChain(const trustedCertificates& roots, std::int64_t atUnixTime) const {
    const auto chain = buildChain(roots.state_->store.get(), state_->signer, state_->pkcs7->d.sign->cert, atUnixTime);
    if (!chain.ok()) return chain.error();
    if (const auto ca = caNarrowingAway(chain->get(), XKU_CODE_SIGN))
        return fail("the CA " + *ca + " limits the extended key usage of its chain, and code signing is not among it");
    return rootOf(chain->get());
}

Result<std::optional<authenticodeTimestamp>> authenticodeSignature::timestamp() const {
    const STACK_OF(X509_ATTRIBUTE)* attributes = state_->signerInfo->unauth_attr;
    std::optional<authenticodeTimestamp> found;
    // A signer without unsigned attributes may have a null stack, for which OpenSSL gives a count
    // of -1. The loop is then skipped and the result is an empty optional, not an error. A
    // timestamp that is present but damaged does give an error, so it cannot pass for a missing
    // one.
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
        const std::string oid = objectText(X509_ATTRIBUTE_get0_object(attribute));
        const bool token = std::find(std::begin(kTimestampTokenOids), std::end(kTimestampTokenOids), oid) !=
                           std::end(kTimestampTokenOids);
        if (!token && oid != kCountersignatureOid) continue;
        if (found || X509_ATTRIBUTE_count(attribute) != 1) return fail("the signature carries more than one timestamp");
        const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
        if (!value || value->type != V_ASN1_SEQUENCE) return fail("the timestamp is damaged");
        // Both forms are made over this signature value and not over the image, so a stamp moved
        // from another signature fails its check.
        const ASN1_OCTET_STRING* signatureValue = state_->signerInfo->enc_digest;
        auto facts = token ? readToken(bytesOf(value->value.sequence), bytesOf(signatureValue))
                           : readCountersignature(bytesOf(value->value.sequence), state_->pkcs7.get(), signatureValue);
        if (!facts.ok()) return facts.error();
        authenticodeTimestamp stamp;
        stamp.unixTime_ = facts->unixTime;
        stamp.time_ = utcText(facts->unixTime);
        // The name has to be read before the certificate is moved into the kept state below, which
        // leaves facts->authority null.
        stamp.authority_ = nameText(X509_get_subject_name(facts->authority.get()));
        stamp.form_ = token ? "RFC 3161" : "countersignature";
        auto kept = std::make_shared<authenticodeTimestamp::state>();
        kept->authority = std::move(facts->authority);
        kept->certificates = std::move(facts->certificates);
        stamp.state_ = std::move(kept);
        // The loop goes on after a find so that a second timestamp, of the same form or the other,
        // is noticed and refused.
        found = std::move(stamp);
    }
    return found;
}

std::size_t authenticodeSignature::nestedCount() const {
    const STACK_OF(X509_ATTRIBUTE)* attributes = state_->signerInfo->unauth_attr;
    std::size_t count = 0;
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
        // Counts values and not attributes: two attributes holding one and two signatures give 3.
        if (isNestedSignature(attribute)) count += static_cast<std::size_t>(X509_ATTRIBUTE_count(attribute));
    }
    return count;
}

// Not recursive: parseSignedData leaves inner attributes alone, and nestedCount on a result tells
// whether it holds more. The results own their decoded data and do not depend on this signature.
// One bad entry fails the whole call, and those already parsed are dropped.
Result<std::vector<authenticodeSignature>> authenticodeSignature::nested() const {
    const STACK_OF(X509_ATTRIBUTE)* attributes = state_->signerInfo->unauth_attr;
    std::vector<authenticodeSignature> found;
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
        if (!isNestedSignature(attribute)) continue;
        for (int j = 0; j < X509_ATTRIBUTE_count(attribute); ++j) {
            const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, j);
            // Numbers start at 1 and run on across attributes. As any failure returns at once,
            // found.size() + 1 is the position of the current value: after two good ones, the
            // third is "nested signature 3".
            const std::string which = "nested signature " + std::to_string(found.size() + 1);
            if (!value || value->type != V_ASN1_SEQUENCE) return fail(which + " is damaged");
            auto signature = parseSignedData(bytesOf(value->value.sequence));
            if (!signature.ok()) return fail(which + ": " + signature.error().message);
            found.push_back(std::move(*signature));
        }
    }
    return found;
}

}  // namespace orvo::tool
