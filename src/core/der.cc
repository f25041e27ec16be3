/*
 * Reads DER elements from a span that shrinks as they are taken, and uses that to pick apart a
 * public key structure. The parser works from the outside in: each SEQUENCE's content becomes a
 * span of its own, which must be used up exactly. Nothing is copied, so results point into the
 * caller's bytes. The first error ends the parse and is returned.
 */
#include "der.h"

#include <string>

namespace orvo::der {
namespace {

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kObjectIdentifier = 0x06;
constexpr std::uint8_t kBitString = 0x03;

Error malformed(const char* what) { return errorOf(errorKind::derMalformed, {what}); }

// Adds the public key context to an error from readElement, whose own messages are bare.
Result<element> next(std::span<const std::uint8_t>& input) {
    auto e = readElement(input);
    if (!e.ok()) return wrapError(errorKind::derContext, e.error());
    return e;
}

// Takes the next element and requires its tag. The element is already gone from input when the tag
// turns out wrong, so a caller cannot retry with another tag.
Result<std::span<const std::uint8_t>> expect(std::span<const std::uint8_t>& input, std::uint8_t tag,
                                             const char* name) {
    auto e = next(input);
    if (!e.ok()) return e.error();
    if (e->tag != tag) return errorOf(errorKind::derExpected, {name});
    return e->content;
}

// Checks form only, not which algorithm is named. The last byte must have its top bit clear, or
// the final sub-identifier would be unfinished. So 2a 86 48 passes, while 2a 80 01 fails at the
// 0x80.
bool wellFormedObjectIdentifier(std::span<const std::uint8_t> content) {
    if (content.empty() || (content.back() & 0x80) != 0) return false;
    // Each sub-identifier starts after a byte without the continuation bit; 0x80 there would be
    // a leading zero group, which DER forbids.
    bool start = true;
    for (std::uint8_t b : content) {
        if (start && b == 0x80) return false;
        start = (b & 0x80) == 0;
    }
    return true;
}

}  // namespace

// input moves forward only on success; on an error it is left as it was.
Result<element> readElement(std::span<const std::uint8_t>& input) {
    if (input.size() < 2) return errorOf(errorKind::derTruncatedElement);
    const std::uint8_t tag = input[0];
    // Tag number 31 announces a multi-byte tag, which none of the structures read here uses.
    if ((tag & 0x1F) == 0x1F) return errorOf(errorKind::derMultiByteTag);
    std::size_t at = 2;
    // Below 0x80 this byte is the length itself; above 0x80 its low seven bits say how many length
    // bytes follow.
    std::size_t length = input[1];
    if (length == 0x80) return errorOf(errorKind::derIndefiniteLength);
    if (length > 0x80) {
        // Four length bytes keep the sum below overflow and cover every file this code reads.
        const std::size_t count = length & 0x7F;
        if (count > 4) return errorOf(errorKind::derLengthTooLarge);
        if (input.size() - at < count) return errorOf(errorKind::derTruncatedLength);
        // count is at least 1 here and the bytes are known to be present, so input[at] exists. A
        // leading zero means fewer bytes would have done.
        if (input[at] == 0) return errorOf(errorKind::derNonMinimalLength);
        length = 0;
        // Big-endian: for 30 82 01 00, count is 2, length becomes 0x0100 = 256 and at ends as 4.
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | input[at + i];
        at += count;
        // Lengths under 0x80 must use the single-byte form, so 81 05 is refused and 81 80
        // accepted.
        if (length < 0x80) return errorOf(errorKind::derNonMinimalLength);
    }
    if (input.size() - at < length) return errorOf(errorKind::derTruncatedElement);
    // Both views are measured from the element's start, so they must be taken before input is
    // moved on.
    element out{tag, input.subspan(at, length), input.first(at + length)};
    input = input.subspan(at + length);
    return out;
}

Result<subjectPublicKeyInfo> parseSubjectPublicKeyInfo(std::span<const std::uint8_t> bytes) {
    std::span<const std::uint8_t> input = bytes;
    auto outer = expect(input, kSequence, "SEQUENCE");
    if (!outer.ok()) return outer.error();
    if (!input.empty()) return malformed("trailing data");

    std::span<const std::uint8_t> fields = *outer;
    auto algorithmIdentifier = expect(fields, kSequence, "SEQUENCE");
    if (!algorithmIdentifier.ok()) return algorithmIdentifier.error();
    auto bits = expect(fields, kBitString, "BIT STRING");
    if (!bits.ok()) return bits.error();
    if (!fields.empty()) return malformed("trailing data");

    subjectPublicKeyInfo out;
    std::span<const std::uint8_t> algorithm = *algorithmIdentifier;
    auto oid = expect(algorithm, kObjectIdentifier, "OBJECT IDENTIFIER");
    if (!oid.ok()) return oid.error();
    if (!wellFormedObjectIdentifier(*oid)) return malformed("malformed OBJECT IDENTIFIER");
    out.algorithm = *oid;
    // Parameters may be absent or a single element of any tag. Only their presence is recorded;
    // judging them is left to the caller.
    if (!algorithm.empty()) {
        auto parameters = next(algorithm);
        if (!parameters.ok()) return parameters.error();
        if (!algorithm.empty()) return malformed("trailing data");
        out.hasParameters = true;
    }

    // Even a BIT STRING without bits has a first byte, the count of unused bits, so this test must
    // precede reading it.
    if (bits->empty()) return malformed("empty BIT STRING");
    if ((*bits)[0] != 0) return malformed("BIT STRING with unused bits");
    // Skips the count byte. The key's length is not checked here and may be zero.
    out.publicKey = bits->subspan(1);
    return out;
}

}  // namespace orvo::der
