/*
 * Feeds certificate tables from signed seed executables to the Authenticode parser, whole, rebuilt
 * around the same DER or with a single bit flipped, and compares the outcome with expected
 * messages. Malformed tables have to be refused by parse, while a flipped digest, signature value
 * or time leaves the DER readable and has to surface later, in verifySignature or timestamp. A
 * table starts with an 8-byte header, so the helpers look for the PKCS#7 DER at offset 8. The
 * limit on nesting is tested through the check lines of a whole executable.
 */
#include "authenticode.h"

#include <gtest/gtest.h>
#include <openssl/pkcs7.h>

#include <algorithm>
#include <functional>

#include "der.h"
#include "executable_seeds.h"
#include "executable_verdict.h"
#include "windows_executable.h"

namespace orvo::tool {
namespace {

using namespace testing;

// The table as its PKCS#7 DER with a WIN_CERTIFICATE header of `length` and then `after`.
std::vector<std::uint8_t> entry(std::span<const std::uint8_t> der, std::uint32_t length, std::vector<std::uint8_t> after) {
    // The header holds the length at 0, the revision at 4 and the type at 6. `length` is written
    // as given and not reconciled with the bytes appended, so a caller can make the entry claim
    // more or less than the table holds.
    std::vector<std::uint8_t> table(8);
    put32(table, 0, length);
    put16(table, 4, 0x0200);
    put16(table, 6, 0x0002);
    table.insert(table.end(), der.begin(), der.end());
    table.insert(table.end(), after.begin(), after.end());
    return table;
}

// The PKCS#7 DER inside a seed's certificate table.
std::vector<std::uint8_t> signedDataOf(const std::string& name) {
    const auto table = certificateTableOf(seed(name));
    std::span<const std::uint8_t> rest(table.data() + 8, table.size() - 8);
    // Reads just the first element after the header, so alignment padding behind the DER stays out
    // of the result and the tables built from it have only the padding a test adds.
    const auto element = der::readElement(rest);
    EXPECT_TRUE(element.ok());
    return {element->encoded.begin(), element->encoded.end()};
}

TEST(Authenticode, TableOfCertificateTables) {
    const auto der = signedDataOf("countersignature");
    const auto size = static_cast<std::uint32_t>(der.size());
    // Fills the entry, header included, up to a multiple of 8. A DER of 1501 bytes gives 1509,
    // remainder 5 and so 3 bytes of padding; the outer % 8 turns 8 into 0 when the sum is already
    // aligned.
    const std::size_t padding = (8 - (8 + der.size()) % 8) % 8;
    ASSERT_GT(padding, 0u) << "the seed needs padding to show padding that is not zeros";
    std::vector<std::uint8_t> dirtyPadding(padding);
    // The last byte is the one set, so looking at the start of the padding alone would not find it
    // when there is more than one byte.
    dirtyPadding.back() = 1;
    struct tableCase {
        const char* name;
        std::vector<std::uint8_t> table;
        std::string error;
    };
    // This table and the next are valid except for one header field, overwritten after entry()
    // built them, so the expected message can be tied to that field.
    auto revised = entry(der, 8 + size, {});
    put16(revised, 4, 0x0100);
    auto certificate = entry(der, 8 + size, {});
    put16(certificate, 6, 0x0001);
    // The outer SEQUENCE's length written with one byte more than it needs.
    std::vector<std::uint8_t> longer = {0x30, static_cast<std::uint8_t>(0x80 | ((der[1] & 0x7F) + 1)), 0x00};
    // In DER's long form the low seven bits of the second byte count the length bytes. From 30 82
    // the new head is 30 83 00, and copying from offset 2 brings the two old length bytes and the
    // content, so the length keeps its value and the element grows by one byte. The seed's DER
    // must use the long form for this to work.
    longer.insert(longer.end(), der.begin() + 2, der.end());
    // An empty error means that the table parses. The declared lengths keep other faults out of
    // the way: with the DER one byte short, 7 + size is still exactly the table's size. The zeros
    // inside the entry number 8 + padding, at least 9, which is over the 7 that alignment can
    // need.
    const tableCase cases[] = {
        {"exact", entry(der, 8 + size, {}), ""},
        {"padded to eight bytes, the length without the padding", entry(der, 8 + size, std::vector<std::uint8_t>(padding)), ""},
        {"padded, the length with it", entry(der, static_cast<std::uint32_t>(8 + size + padding), std::vector<std::uint8_t>(padding)), ""},
        {"cut short", {0x10, 0, 0, 0, 0, 2}, "its certificate table is cut short"},
        {"longer than the table", entry(der, 9 + size, {}),
         "its certificate table entry claims " + std::to_string(9 + size) + " bytes of the table's " + std::to_string(8 + size)},
        {"another revision", revised, "its certificate table entry has revision 0x0100, not 0x0200"},
        {"an X.509 entry", certificate, "its certificate table entry is of type 0x0001, not PKCS_SIGNED_DATA (0x0002)"},
        {"bytes inside the entry", entry(der, 8 + size + 8 + static_cast<std::uint32_t>(padding), std::vector<std::uint8_t>(8 + padding)),
         "its certificate table entry holds " + std::to_string(8 + padding) +
             " bytes after the signature's DER, more than the 7 bytes of padding"},
        {"a second entry", entry(der, 8 + size, [&] {
             std::vector<std::uint8_t> after(padding);
             // A complete entry of its own: length 16, revision 0x0200 and type 0x0002 in
             // little-endian order, then 8 bytes of content. It starts after the first entry's
             // padding, which the expected count of 16 leaves out.
             after.insert(after.end(), {16, 0, 0, 0, 0, 2, 2, 0, 'h', 'i', 'd', 'd', 'e', 'n', '!', '!'});
             return after;
         }()),
         "its certificate table holds a second entry: 16 bytes after the first"},
        {"padding that is not zeros", entry(der, 8 + size, dirtyPadding), "its certificate table pads the signature with bytes other than zero"},
        {"a non-minimal DER length", entry(longer, 8 + size + 1, {}), "its signature's DER is damaged: non-minimal length"},
        {"DER cut short", entry(std::span(der).first(der.size() - 1), 7 + size, {}), "its signature's DER is damaged: truncated element"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = authenticodeSignature::parse(c.table);
        EXPECT_EQ(parsed.ok() ? "" : parsed.error().message, c.error);
    }
}

TEST(Authenticode, BothTimestampFormsAndNestedSignatures) {
    struct signatureCase {
        const char* seed;
        const char* form;
        std::size_t nested;
    };
    const signatureCase cases[] = {{"rfc3161-nested", "RFC 3161", 1}, {"countersignature", "countersignature", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        const auto signature = authenticodeSignature::parse(certificateTableOf(seed(c.seed)));
        ASSERT_TRUE(signature.ok()) << signature.error().message;
        EXPECT_TRUE(signature->digestIsSha256());
        EXPECT_TRUE(signature->verifySignature().ok());
        EXPECT_TRUE(signature->checkCodeSigningUsage().ok());
        EXPECT_EQ(signature->signer()->subject, "CN=Orvo Test Publisher,O=Orvo Test Publisher");
        const auto stamp = signature->timestamp();
        ASSERT_TRUE(stamp.ok()) << stamp.error().message;
        // A successful result can still hold an empty optional, so both layers are asserted before
        // the stamp is dereferenced.
        ASSERT_TRUE(stamp->has_value());
        EXPECT_EQ((*stamp)->form(), c.form);
        EXPECT_EQ((*stamp)->authority(), "CN=Orvo Test Timestamp Authority");
        const auto nested = signature->nested();
        ASSERT_TRUE(nested.ok()) << nested.error().message;
        // Has to stop the case on a mismatch: with an empty list the loop below would check
        // nothing and pass.
        ASSERT_EQ(nested->size(), c.nested);
        for (const auto& inner : *nested) {
            EXPECT_TRUE(inner.verifySignature().ok());
            EXPECT_EQ(inner.timestamp()->value().form(), "RFC 3161");
        }
    }
}

// Windows reads nested signatures one level deep: a nested signature is checked like the primary
// one, and one nested in it again fails its own line instead of being read.
TEST(Authenticode, NestedSignaturesOneLevelDeep) {
    const auto file = seed("countersignature-nested-twice");
    const auto image = windowsExecutable::parse(file);
    ASSERT_TRUE(image.ok()) << image.error().message;
    std::vector<std::string> failed;
    bool nestedChecked = false;
    for (const checkLine& line : signatureFileChecks(*image, false)) {
        if (!line.ok) failed.push_back(line.check + ": " + line.detail);
        // The list of failures cannot show that a check ran at all, so a passing line for the
        // nested signature is looked for too. The |= keeps a match found on an earlier line.
        nestedChecked |= line.ok && line.check == "nested signature 1 signature";
    }
    EXPECT_TRUE(nestedChecked);
    EXPECT_EQ(failed, std::vector<std::string>{"nested signature 1 nested signatures: it holds 1 signature(s) nested in "
                                               "it, which Windows never reads: it reads nested signatures only in the "
                                               "primary signature, one level deep"});
}

// The signed image digest is under the signature, and the timestamp is over the signature value:
// a bit changed in either is found.
TEST(Authenticode, ChangedSignedBytesFailTheirCheck) {
    for (const char* name : {"rfc3161-nested", "countersignature"}) {
        SCOPED_TRACE(name);
        auto table = certificateTableOf(seed(name));
        const auto digest = authenticodeSignature::parse(table).value().signedDigest();
        // In PKCS#7 SignedData the content stands before the signer infos, where a nested
        // signature is kept as an unsigned attribute. The first match is therefore the outer
        // signature's digest, even if the nested one repeats it.
        const auto at = std::search(table.begin(), table.end(), digest.begin(), digest.end());
        ASSERT_NE(at, table.end());
        *at ^= 1;
        // The flip changes a value but no tag or length, so parsing still succeeds and the damage
        // is left for verifySignature to report.
        const auto changed = authenticodeSignature::parse(table);
        ASSERT_TRUE(changed.ok()) << changed.error().message;
        // Compares the start of the message only; the reason after the colon is left open.
        EXPECT_EQ(changed->verifySignature().error().message.rfind("the signer's signature does not verify: ", 0), 0u);
    }
}

// The outer signer's signature value, as it stands in the table.
std::vector<std::uint8_t> signatureValueOf(const std::vector<std::uint8_t>& table) {
    const unsigned char* at = table.data() + 8;
    // d2i_PKCS7 moves the pointer it is given, hence the separate `at`, and stops at the end of
    // the element, so padding at the end of the table does no harm.
    PKCS7* p7 = d2i_PKCS7(nullptr, &at, static_cast<long>(table.size() - 8));
    EXPECT_NE(p7, nullptr);
    const ASN1_OCTET_STRING* value = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0)->enc_digest;
    // The signer info and its octets belong to p7, so they are copied before PKCS7_free.
    std::vector<std::uint8_t> out(value->data, value->data + value->length);
    PKCS7_free(p7);
    return out;
}

// Each timestamp form is bound to the signature value it stamps, and signed by its authority.
TEST(Authenticode, TimestampsHoldOnlyOverTheirSignature) {
    enum class change { signatureValue, lastUtcTime, firstGeneralizedTime };
    struct stampCase {
        const char* name;
        const char* seed;
        change what;
        const char* error;
    };
    // The messages differ because different links break. A changed signature value no longer
    // matches the digest that the stamp holds of it, while a changed time damages what the
    // authority itself signed.
    const stampCase cases[] = {
        {"a token over another signature value", "rfc3161-nested", change::signatureValue,
         "the timestamp is over another signature value: its imprint does not match"},
        // The first GeneralizedTime is the outer token's time: certificates of this century use UTCTime.
        {"a token whose time was changed", "rfc3161-nested", change::firstGeneralizedTime,
         "the timestamp's signature does not verify: content verify error"},
        {"a countersignature over another signature value", "countersignature", change::signatureValue,
         "the countersignature timestamp does not verify: digest failure"},
        // The last UTCTime of the table is the countersignature's signing time.
        {"a countersignature whose time was changed", "countersignature", change::lastUtcTime,
         "the countersignature timestamp does not verify: signature failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto table = certificateTableOf(seed(c.seed));
        if (c.what != change::signatureValue) {
            // One second more or less.
            const std::uint8_t utcTime[] = {0x17, 0x0D};
            const std::uint8_t generalizedTime[] = {0x18, 0x0F};
            const auto at = c.what == change::lastUtcTime
                                ? std::find_end(table.begin(), table.end(), std::begin(utcTime), std::end(utcTime))
                                : std::search(table.begin(), table.end(), std::begin(generalizedTime), std::end(generalizedTime));
            ASSERT_NE(at, table.end());
            // at[0] is the tag and at[1] the length, so the text starts at at[2] and its Z is at
            // at[length + 1]. For UTCTime the length is 13, which makes at[13] the last digit of
            // the seconds and at[14] the Z. Flipping the lowest bit of an ASCII digit gives
            // another digit, 4 to 5 or 9 to 8, so the time stays well formed.
            at[at[1]] ^= 1;  // the last digit of the seconds, before the Z
        } else {
            const auto value = signatureValueOf(table);
            const auto at = std::search(table.begin(), table.end(), value.begin(), value.end());
            ASSERT_NE(at, table.end());
            // Changes the stamped value and leaves the stamp alone. Any byte of the value would
            // do, as it is an octet string without inner structure to break.
            at[10] ^= 1;
        }
        const auto signature = authenticodeSignature::parse(table);
        ASSERT_TRUE(signature.ok()) << signature.error().message;
        const auto stamp = signature->timestamp();
        // A stamp that is accepted gives an empty text, which no case expects, so an unnoticed
        // change fails here.
        EXPECT_EQ(stamp.ok() ? "" : stamp.error().message, c.error);
    }
}

}  // namespace
}  // namespace orvo::tool
