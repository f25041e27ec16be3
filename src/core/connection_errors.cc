/*
 * Turns a Windows error code and a set of certificate flags into one sentence for the user. Many
 * codes from WinHTTP, the secure channel, sockets and Win32 share a sentence, because the same
 * event can surface at different layers. connectionFailureText looks the code up in kCodes; a row
 * holds either a finished sentence or a certificate flag. Flags go through kFlagTexts, which
 * supplies both the wording and the set of bits that count. A code that is in no row still yields
 * a sentence, with its number in it.
 */
#include "connection_errors.h"

#include <array>
#include <cstdio>

namespace orvo {
namespace {

// Shared by resets, aborts and a TLS stream that ends in the middle of a record or after its
// context has expired: to the user all of these are a connection that broke off, and trying again
// is the useful advice.
constexpr std::string_view kCut = "the connection to the Orvo release server was cut off; try again";
// For an attempt to connect that failed, as opposed to kCut, where a connection was lost, and
// kUnreachable, where the network or host could not be reached.
constexpr std::string_view kRefused =
    "the Orvo release server refused the connection; it may be down or a firewall may block it, try again later";
// The network and host codes, down or unreachable, exist both as socket codes and as Win32 codes;
// both sets lead here.
constexpr std::string_view kUnreachable =
    "the Orvo release server cannot be reached from this computer; check the internet connection";
// Covers WinHTTP's own code 12007 and the three resolver codes 11001, 11002 and 11004, so a failed
// lookup reads the same whichever layer reports it.
constexpr std::string_view kNameNotFound =
    "the name of the Orvo release server could not be found; check the internet connection and the DNS settings";
// Timeouts arrive under four numbers: 12002 from WinHTTP, 10060 from sockets, 121 and 1460 from
// Win32.
constexpr std::string_view kNoAnswer = "the Orvo release server did not respond in time";
// Mostly codes for wrong use of the WinHTTP interface, such as a handle of the wrong type or a
// call made in the wrong order. The user can't act on the details, so the text gives none.
constexpr std::string_view kInternal = "the HTTPS client of Windows failed internally; try again";
// Running out of handles or socket buffers is grouped with running out of memory, since closing
// programs helps with each.
constexpr std::string_view kNoMemory = "Windows ran short of memory or network resources; close some programs and try again";
constexpr std::string_view kCancelled = "the request was cancelled";
// Covers missing, malformed or oversized headers, invalid responses and failed redirects.
constexpr std::string_view kProtocol =
    "the Orvo release server sent an answer that is not valid HTTP; a proxy or security program on the way may "
    "have changed it";
// Also serves as a marker: connectionFailureText compares a row's text with this one to decide
// whether certificate flags may replace it. The comparison is by content, so a row that should
// keep its own sentence in spite of the flags needs different wording.
constexpr std::string_view kSecureChannel =
    "the secure connection to the Orvo release server failed; check that this computer's date and time are correct "
    "and that no proxy or security program inspects HTTPS";
// Kept apart from kSecureChannel because the remedy differs (TLS settings rather than the clock).
// As the text differs too, certificate flags do not replace it.
constexpr std::string_view kNoCommonProtocol =
    "this computer and the Orvo release server have no TLS version or cipher in common; TLS 1.2 may be turned off "
    "on this computer";
// For TLS records that could not be parsed, verified or decrypted; a stream that merely stopped
// early is kCut.
constexpr std::string_view kDamaged =
    "data from the Orvo release server arrived damaged; a proxy or security program may have changed it, try again";
// Includes the codes for a client certificate whose private key is missing or not accessible, and
// the request for one by a proxy.
constexpr std::string_view kClientCertificate =
    "the Orvo release server asked for a client certificate, which this installer does not use";
constexpr std::string_view kBadAddress = "the address of the Orvo release server in this build is invalid";
// Besides the failed secure connection to a proxy (12188), WinHTTP's login failure (12015) is
// reported this way.
constexpr std::string_view kProxyRefused = "the proxy refused the connection to the Orvo release server; check HTTPS_PROXY";
// Covers the automatic proxy configuration: finding, downloading and running its script.
constexpr std::string_view kProxyScript = "the proxy settings of this computer could not be used";

// The certificate's own problems, shown in parentheses after kCertificateRefused.
constexpr std::string_view kCertificateRefused = "the certificate of the Orvo release server was refused";
// Begins with "; " because it continues a sentence that certificateSentence has already closed
// with a parenthesis.
constexpr std::string_view kCheckClock = "; check that this computer's date, time and time zone are correct";

// Pairs one certificate flag with the words for it; the words must fit inside the parentheses and
// between "; " separators, so they have no capital or full stop.
struct flagText {
    std::uint32_t flag;
    std::string_view text;
};
// The order of the rows is the order in which problems are shown. The table also defines which
// bits are known: a flag used in kCodes but absent here would leave the parentheses of the
// sentence empty, so a new flag needs a row in this table first.
constexpr std::array kFlagTexts{
    flagText{certificateFlag::outsideValidity, "the certificate has expired or is not yet valid"},
    flagText{certificateFlag::untrustedAuthority, "the certificate authority is not trusted"},
    flagText{certificateFlag::wrongName, "the certificate does not name this host"},
    flagText{certificateFlag::revoked, "the certificate has been revoked"},
    flagText{certificateFlag::revocationFailed, "the certificate's revocation could not be checked"},
    flagText{certificateFlag::wrongUsage, "the certificate is not meant for a server"},
    flagText{certificateFlag::invalid, "the certificate is invalid"},
};

// One row of kCodes. A non-zero certificate field decides how the row is read, and text is then
// ignored; rows with a plain sentence leave the field at its default of 0.
struct codeText {
    std::uint32_t code;
    std::string_view text;          // empty: a certificate problem
    std::uint32_t certificate = 0;  // the certificateFlag the code stands for
};

// WinHTTP (12001 and up), the secure channel (0x8009xxxx), certificate checks (0x800Bxxxx),
// sockets (100xx, 110xx) and the Win32 network codes they map to.
constexpr std::array kCodes{
    // WinHTTP
    codeText{12001, kNoMemory},                                     // OUT_OF_HANDLES
    codeText{12002, kNoAnswer},                                     // TIMEOUT
    codeText{12004, kInternal},                                     // INTERNAL_ERROR
    codeText{12005, kBadAddress},                                   // INVALID_URL
    codeText{12006, kBadAddress},                                   // UNRECOGNIZED_SCHEME
    codeText{12007, kNameNotFound},                                 // NAME_NOT_RESOLVED
    codeText{12009, kInternal},                                     // INVALID_OPTION
    codeText{12011, kInternal},                                     // OPTION_NOT_SETTABLE
    codeText{12012, kCancelled},                                    // SHUTDOWN
    codeText{12015, kProxyRefused},                                 // LOGIN_FAILURE
    codeText{12017, kCancelled},                                    // OPERATION_CANCELLED
    codeText{12018, kInternal},                                     // INCORRECT_HANDLE_TYPE
    codeText{12019, kInternal},                                     // INCORRECT_HANDLE_STATE
    codeText{12029, kRefused},                                      // CANNOT_CONNECT
    codeText{12030, kCut},                                          // CONNECTION_ERROR
    codeText{12032, kCut},                                          // RESEND_REQUEST
    codeText{12037, {}, certificateFlag::outsideValidity},          // SECURE_CERT_DATE_INVALID
    codeText{12038, {}, certificateFlag::wrongName},                // SECURE_CERT_CN_INVALID
    codeText{12044, kClientCertificate},                            // CLIENT_AUTH_CERT_NEEDED
    codeText{12045, {}, certificateFlag::untrustedAuthority},       // SECURE_INVALID_CA
    codeText{12057, {}, certificateFlag::revocationFailed},         // SECURE_CERT_REV_FAILED
    codeText{12100, kInternal},                                     // CANNOT_CALL_BEFORE_OPEN
    codeText{12101, kInternal},                                     // CANNOT_CALL_BEFORE_SEND
    codeText{12102, kInternal},                                     // CANNOT_CALL_AFTER_SEND
    codeText{12103, kInternal},                                     // CANNOT_CALL_AFTER_OPEN
    codeText{12150, kProtocol},                                     // HEADER_NOT_FOUND
    codeText{12152, kProtocol},                                     // INVALID_SERVER_RESPONSE
    codeText{12153, kProtocol},                                     // INVALID_HEADER
    codeText{12154, kInternal},                                     // INVALID_QUERY_REQUEST
    codeText{12155, kProtocol},                                     // HEADER_ALREADY_EXISTS
    codeText{12156, kProtocol},                                     // REDIRECT_FAILED
    codeText{12157, kSecureChannel},                                // SECURE_CHANNEL_ERROR
    codeText{12166, kProxyScript},                                  // BAD_AUTO_PROXY_SCRIPT
    codeText{12167, kProxyScript},                                  // UNABLE_TO_DOWNLOAD_SCRIPT
    codeText{12169, {}, certificateFlag::invalid},                  // SECURE_INVALID_CERT
    codeText{12170, {}, certificateFlag::revoked},                  // SECURE_CERT_REVOKED
    codeText{12172, kInternal},                                     // NOT_INITIALIZED
    codeText{12175, kSecureChannel},                                // SECURE_FAILURE
    codeText{12176, kProxyScript},                                  // UNHANDLED_SCRIPT_TYPE
    codeText{12177, kProxyScript},                                  // SCRIPT_EXECUTION_ERROR
    codeText{12178, kProxyScript},                                  // AUTO_PROXY_SERVICE_ERROR
    codeText{12179, {}, certificateFlag::wrongUsage},               // SECURE_CERT_WRONG_USAGE
    codeText{12180, kProxyScript},                                  // AUTODETECTION_FAILED
    codeText{12181, kProtocol},                                     // HEADER_COUNT_EXCEEDED
    codeText{12182, kProtocol},                                     // HEADER_SIZE_OVERFLOW
    codeText{12183, kProtocol},                                     // CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW
    codeText{12184, kProtocol},                                     // RESPONSE_DRAIN_OVERFLOW
    codeText{12185, kClientCertificate},                            // CLIENT_CERT_NO_PRIVATE_KEY
    codeText{12186, kClientCertificate},                            // CLIENT_CERT_NO_ACCESS_PRIVATE_KEY
    codeText{12187, kClientCertificate},                            // CLIENT_AUTH_CERT_NEEDED_PROXY
    codeText{12188, kProxyRefused},                                 // SECURE_FAILURE_PROXY
    codeText{12190, kProtocol},                                     // HTTP_PROTOCOL_MISMATCH
    // The secure channel and the certificate checks behind it
    codeText{0x80090302, kNoCommonProtocol},                        // SEC_E_UNSUPPORTED_FUNCTION
    codeText{0x80090304, kSecureChannel},                           // SEC_E_INTERNAL_ERROR
    codeText{0x80090308, kDamaged},                                 // SEC_E_INVALID_TOKEN
    codeText{0x8009030F, kDamaged},                                 // SEC_E_MESSAGE_ALTERED
    codeText{0x80090317, kCut},                                     // SEC_E_CONTEXT_EXPIRED
    codeText{0x80090318, kCut},                                     // SEC_E_INCOMPLETE_MESSAGE: ended mid-record
    codeText{0x80090322, {}, certificateFlag::wrongName},           // SEC_E_WRONG_PRINCIPAL
    codeText{0x80090325, {}, certificateFlag::untrustedAuthority},  // SEC_E_UNTRUSTED_ROOT
    codeText{0x80090326, kSecureChannel},                           // SEC_E_ILLEGAL_MESSAGE
    codeText{0x80090327, {}, certificateFlag::invalid},             // SEC_E_CERT_UNKNOWN
    codeText{0x80090328, {}, certificateFlag::outsideValidity},     // SEC_E_CERT_EXPIRED
    codeText{0x80090330, kDamaged},                                 // SEC_E_DECRYPT_FAILURE
    codeText{0x80090331, kNoCommonProtocol},                        // SEC_E_ALGORITHM_MISMATCH
    codeText{0x80090349, {}, certificateFlag::wrongUsage},          // SEC_E_CERT_WRONG_USAGE
    codeText{0x80096004, {}, certificateFlag::invalid},             // TRUST_E_CERT_SIGNATURE
    codeText{0x800B0101, {}, certificateFlag::outsideValidity},     // CERT_E_EXPIRED
    codeText{0x800B0109, {}, certificateFlag::untrustedAuthority},  // CERT_E_UNTRUSTEDROOT
    codeText{0x800B010A, {}, certificateFlag::untrustedAuthority},  // CERT_E_CHAINING
    codeText{0x800B010C, {}, certificateFlag::revoked},             // CERT_E_REVOKED
    codeText{0x800B010E, {}, certificateFlag::revocationFailed},    // CERT_E_REVOCATION_FAILURE
    codeText{0x800B010F, {}, certificateFlag::wrongName},           // CERT_E_CN_NO_MATCH
    codeText{0x800B0110, {}, certificateFlag::wrongUsage},          // CERT_E_WRONG_USAGE
    // Sockets, whose codes Wine passes on instead of WinHTTP's
    codeText{10050, kUnreachable},                                  // WSAENETDOWN
    codeText{10051, kUnreachable},                                  // WSAENETUNREACH
    codeText{10052, kCut},                                          // WSAENETRESET
    codeText{10053, kCut},                                          // WSAECONNABORTED
    codeText{10054, kCut},                                          // WSAECONNRESET
    codeText{10055, kNoMemory},                                     // WSAENOBUFS
    codeText{10060, kNoAnswer},                                     // WSAETIMEDOUT
    codeText{10061, kRefused},                                      // WSAECONNREFUSED
    codeText{10064, kUnreachable},                                  // WSAEHOSTDOWN
    codeText{10065, kUnreachable},                                  // WSAEHOSTUNREACH
    codeText{11001, kNameNotFound},                                 // WSAHOST_NOT_FOUND
    codeText{11002, kNameNotFound},                                 // WSATRY_AGAIN
    codeText{11004, kNameNotFound},                                 // WSANO_DATA
    // Win32
    codeText{8, kNoMemory},                                         // ERROR_NOT_ENOUGH_MEMORY
    codeText{14, kNoMemory},                                        // ERROR_OUTOFMEMORY
    codeText{64, kCut},                                             // ERROR_NETNAME_DELETED
    codeText{121, kNoAnswer},                                       // ERROR_SEM_TIMEOUT
    codeText{995, kCancelled},                                      // ERROR_OPERATION_ABORTED
    codeText{1225, kRefused},                                       // ERROR_CONNECTION_REFUSED
    codeText{1231, kUnreachable},                                   // ERROR_NETWORK_UNREACHABLE
    codeText{1232, kUnreachable},                                   // ERROR_HOST_UNREACHABLE
    codeText{1236, kCut},                                           // ERROR_CONNECTION_ABORTED
    codeText{1460, kNoAnswer},                                      // ERROR_TIMEOUT
};

// The certificate's problems for `flags`, joined by "; ", the likeliest first.
std::string certificateProblems(std::uint32_t flags) {
    // Walks the table rather than the bits, so the result does not depend on the numeric values of
    // the flags. With wrongName and outsideValidity set it gives "the certificate has expired or
    // is not yet valid; the certificate does not name this host". Without a known flag it stays
    // empty.
    std::string out;
    for (const flagText& f : kFlagTexts) {
        if (!(flags & f.flag)) continue;
        if (!out.empty()) out += "; ";
        out += f.text;
    }
    return out;
}

// Needs at least one flag listed in kFlagTexts, or the parentheses would be empty.
// connectionFailureText ensures this by masking the reported flags and by calling only with a
// row's own flag or a non-zero remainder.
std::string certificateSentence(std::uint32_t flags) {
    std::string text(kCertificateRefused);
    text += " (" + certificateProblems(flags) + ")";
    // A wrong clock makes a good certificate look expired or not yet valid, so the hint is added
    // whenever that problem is among those listed, even if it is not the only one.
    if (flags & certificateFlag::outsideValidity) text += kCheckClock;
    return text;
}

}  // namespace

// The code decides first and the flags refine it. With 12002 (timeout) the flags are ignored; with
// 12175 (secure channel) and untrustedAuthority the certificate sentence replaces the general one;
// with a code not in the table, known flags are preferred to a bare number. With no flags the code
// alone determines the text.
std::string connectionFailureText(std::uint32_t code, std::uint32_t certificateFlags) {
    // Other bits of the report (the channel's own failure) name no certificate problem.
    std::uint32_t known = 0;
    // Derived from the table, so a flag added there is recognised here without a second list.
    for (const flagText& f : kFlagTexts) known |= f.flag;
    // Without this mask a report holding only an unknown bit would pass the tests for non-zero
    // flags below and produce a refusal with no reason in it.
    certificateFlags &= known;
    for (const codeText& c : kCodes) {
        if (c.code != code) continue;
        // The code's own problem is merged with the reported ones, so 12037 together with
        // wrongName names both the dates and the host. A flag present in both appears once.
        if (c.certificate != 0) return certificateSentence(c.certificate | certificateFlags);
        // A secure-channel failure that the certificate check explains is a certificate problem.
        if (c.text == kSecureChannel && certificateFlags != 0) return certificateSentence(certificateFlags);
        return std::string(c.text);
    }
    // Reached only when no row matched; the flags may still explain a code the table lacks.
    if (certificateFlags != 0) return certificateSentence(certificateFlags);
    // Codes with the top bit set are shown in hexadecimal, the usual form for HRESULT values,
    // others in decimal. Either form needs at most ten characters and the terminator
    // ("0x80090999", "2147483647"), so 16 is enough.
    char number[16];
    std::snprintf(number, sizeof(number), code >= 0x80000000u ? "0x%08x" : "%u", static_cast<unsigned>(code));
    return "the connection to the Orvo release server failed (Windows error " + std::string(number) + ")";
}

}  // namespace orvo
