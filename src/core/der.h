// A deliberately small DER reader: one element at a time, and on it one X.509
// SubjectPublicKeyInfo (RFC 5280 section 4.1, RFC 8410). It accepts only the distinguished
// encoding: single-byte tags and definite lengths in their shortest form. Every part of the code
// base that takes DER apart by hand uses it, so there is one set of rules for hostile bytes.
#pragma once

#include <cstdint>
#include <span>

#include "result.h"

namespace orvo::der {

// One element; views into the parsed input, valid only as long as that input.
struct element {
    std::uint8_t tag = 0;
    std::span<const std::uint8_t> content;  // its content octets
    std::span<const std::uint8_t> encoded;  // tag, length and content
};

// Takes one element off the front of `input`, which then holds what follows it. Rejects
// truncated elements, indefinite, non-minimal or over four bytes of length, and multi-byte tags,
// each with a message of a few words ("non-minimal length").
Result<element> readElement(std::span<const std::uint8_t>& input);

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
