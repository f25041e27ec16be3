/*
 * Checks the Base64 coder in both directions and then its refusals: decodeBase64 must accept one
 * spelling per value, and decodeFixed must also insist on the byte count.
 */
#include "base64.h"

#include <gtest/gtest.h>

#include "crypto.h"

namespace orvo {
namespace {

std::string decodedText(std::string_view b64) {
    auto r = decodeBase64(b64);
    return r.ok() ? std::string(r->begin(), r->end()) : "error: " + r.error().message;
}

TEST(Base64, RoundTripsRfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (auto [plain, encoded] : vectors) {
        EXPECT_EQ(encodeBase64(crypto::bytesOf(plain)), encoded);
        EXPECT_EQ(decodedText(encoded), plain);
    }
}

TEST(Base64, StrictModeRejects) {
    // "Zh==" has the length and padding of "Zg==", but its last letter carries leftover bits that
    // are not zero, as does "Zm9=".
    for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm9v\n", "Zm 9v", "Z===", "Zg==Zg==", "Zm8=Zm8=", "Zm-v", "=Zm8"})
        EXPECT_FALSE(decodeBase64(bad).ok()) << bad;
}

TEST(Base64, DecodeFixedWantsCanonicalTextOfExactLength) {
    EXPECT_TRUE(decodeFixed("Zm9vYg==", 4).ok());
    // "Zm9vYmE=" and "Zm9v" are well-formed but hold five and three bytes, not four.
    for (const char* bad : {"Zm9vYg==\n", "Zm9vYg", "Zm9vYmE=", "Zm9v", "Zm9vYh=="}) {
        auto r = decodeFixed(bad, 4);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().message, "invalid manifest encoding");
    }
}

}  // namespace
}  // namespace orvo
