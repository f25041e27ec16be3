#include "receipt.h"

#include <gtest/gtest.h>

#include "terms.h"
#include "time_stamp.h"

namespace orvo {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
const std::string kDigest(64, 'a');

setupOptions acceptedAt(timeStamp when) {
    setupOptions options;
    options.TermsAccepted = true;
    options.TermsRevision = std::string(kAcceptedTermsRevision);
    options.TermsSHA256 = kDigest;
    options.AcceptedAt = when;
    options.SecurityMode = "max";
    options.InstallDir = "c:/Programs/Orvo";
    return options;
}

timeStamp wall(std::int64_t nanoseconds) { return {true, nanoseconds, false, 0}; }
timeStamp both(std::int64_t nanoseconds, std::int64_t monotonic) { return {true, nanoseconds, true, monotonic}; }

TEST(Receipt, EncodesTheExactFile) {
    // 2026-12-05 23:30:15.9 at UTC+2 is 21:30:15.9 UTC; the fraction is dropped, not rounded.
    const timeStamp accepted = wall(1'796'506'215 * kSecond + 900'000'000);
    const auto receipt =
        encodeSetupAcceptanceReceipt(kAcceptedTermsRevision, kDigest, "10.8.6", acceptedAt(accepted), accepted);
    ASSERT_TRUE(receipt) << receipt.error().message;
    EXPECT_EQ(receipt.value(),
              "{\n"
              "  \"schema\": 1,\n"
              "  \"termsRevision\": \"2026-12-02\",\n"
              "  \"termsSha256\": \"" + kDigest + "\",\n"
              "  \"installedVersion\": \"10.8.6\",\n"
              "  \"acceptedAt\": \"2026-12-05T21:30:15Z\",\n"
              "  \"source\": \"Orvo GUI Setup 3\"\n"
              "}\n");
}

TEST(Receipt, FormatsUtcWithWholeSeconds) {
    const struct {
        std::int64_t nanoseconds;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {-kSecond, "1969-12-31T23:59:59Z"},
        {-kSecond - 1, "1969-12-31T23:59:58Z"},
        {1'709'251'199 * kSecond + 999'999'999, "2024-02-29T23:59:59Z"},
        {1'709'251'200 * kSecond, "2024-03-01T00:00:00Z"},
        {-2'203'891'200 * kSecond, "1900-03-01T00:00:00Z"},
        {1'796'458'150 * kSecond, "2026-12-05T08:09:10Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(rfc3339Utc(c.nanoseconds), c.text) << c.nanoseconds;
    // The Unix second of a reading rounds down alike.
    EXPECT_EQ(unixSeconds({.set = true, .unixNanoseconds = -1}), -1);
    EXPECT_EQ(unixSeconds({.set = true, .unixNanoseconds = -kSecond - 1}), -2);
    EXPECT_EQ(unixSeconds({.set = true, .unixNanoseconds = 2 * kSecond - 1}), 1);
}

TEST(Receipt, RefusesAcceptanceAfterCompletion) {
    const std::int64_t t = 1'796'506'215 * kSecond;
    const struct {
        const char* name;
        timeStamp accepted;
        timeStamp completion;
        bool ok;
    } cases[] = {
        {"equal wall clocks", wall(t), wall(t), true},
        {"accepted a nanosecond later", wall(t + 1), wall(t), false},
        {"equal monotonic readings", both(t, 7), both(t + 5, 7), true},
        {"monotonic a nanosecond later", both(t, 8), both(t, 7), false},
        {"clock set back between the two", both(t + 3600 * kSecond, 7), both(t, 9), true},
        {"clock set forward between the two", both(t, 9), both(t + 3600 * kSecond, 7), false},
        {"one monotonic reading only: wall clocks decide", both(t + 1, 1), wall(t), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto receipt =
            encodeSetupAcceptanceReceipt(kAcceptedTermsRevision, kDigest, "1.0.0", acceptedAt(c.accepted), c.completion);
        if (c.ok) {
            EXPECT_TRUE(receipt) << receipt.error().message;
        } else {
            ASSERT_FALSE(receipt);
            EXPECT_EQ(receipt.error().message, "installation acceptance time is later than installation completion");
        }
    }
}

TEST(Receipt, RefusesInvalidOptionsThenInvalidVersions) {
    const timeStamp t = wall(kSecond);
    for (const char* version : {"", "01.2.3", "1.2", "1.2.3 ", "1.2.3.4"}) {
        const auto receipt = encodeSetupAcceptanceReceipt(kAcceptedTermsRevision, kDigest, version, acceptedAt(t), t);
        ASSERT_FALSE(receipt) << version;
        EXPECT_EQ(receipt.error().message, "cannot record acceptance for an invalid installed version");
    }

    // A digest other than the embedded one is refused with the options' own message, before
    // the version is looked at.
    const std::string otherDigest(64, 'b');
    const auto receipt = encodeSetupAcceptanceReceipt(kAcceptedTermsRevision, otherDigest, "", acceptedAt(t), t);
    ASSERT_FALSE(receipt);
    EXPECT_EQ(receipt.error().message, "accept the Terms of Service and license terms before installing");
}

}  // namespace
}  // namespace orvo
