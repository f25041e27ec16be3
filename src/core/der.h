// A deliberately small DER reader: just enough to take apart one X.509 SubjectPublicKeyInfo
// (RFC 5280 section 4.1, RFC 8410). It accepts only the distinguished encoding: single-byte tags,
// definite lengths in their shortest form, and no byte outside the outer SEQUENCE.
#pragma once

#include <cstdint>
#include <span>

#include "result.h"

namespace orvo::der {

// Views into the parsed input; valid only as long as that input.
struct subjectPublicKeyInfo {
    std::span<const std::uint8_t> algorithm;   // content octets of the algorithm OBJECT IDENTIFIER
    bool hasParameters = false;                // whether the AlgorithmIdentifier carries parameters
    std::span<const std::uint8_t> publicKey;   // the BIT STRING's bits (it never has unused bits)
};

// Accepts SEQUENCE { SEQUENCE { OBJECT IDENTIFIER, [one element of any type] }, BIT STRING }
// filling the input exactly. Rejects, each with a message that begins "public key DER: ",
// truncated elements, indefinite or non-minimal lengths, multi-byte tags, unexpected tags,
// bytes left over inside or after a SEQUENCE, a malformed object identifier, and a BIT STRING
// that is empty or declares unused bits.
Result<subjectPublicKeyInfo> parseSubjectPublicKeyInfo(std::span<const std::uint8_t> bytes);

}  // namespace orvo::der
