#include "utc_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace orvo::tool {
namespace {

// Either side of the last second nanoseconds can hold, and of the years 0000 and 9999: the text
// must not change its form at the first seam, and must leave the calendar's form at the others.
TEST(UtcText, EverySecondCertificatesCanName) {
    struct timeCase {
        std::int64_t seconds;
        const char* text;
    };
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    const timeCase cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {kMax / 1'000'000'000, "2262-04-11T23:47:16Z"},
        {kMax / 1'000'000'000 + 1, "2262-04-11T23:47:17Z"},
        {kMin / 1'000'000'000, "1677-09-21T00:12:44Z"},
        {kMin / 1'000'000'000 - 1, "1677-09-21T00:12:43Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
        {253402300800, "Unix time 253402300800"},
        {-62167219200, "0000-01-01T00:00:00Z"},
        {-62167219201, "Unix time -62167219201"},
        {kMax, "Unix time 9223372036854775807"},
        {kMin, "Unix time -9223372036854775808"},
    };
    for (const auto& c : cases) EXPECT_EQ(utcText(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace orvo::tool
