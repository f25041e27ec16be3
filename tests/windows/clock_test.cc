// nowTimeStamp's readings on Windows (clock.cc): the wall clock on the Unix epoch, and a
// monotonic reading that counts real time.
#include <windows.h>

#include <gtest/gtest.h>

#include <ctime>

#include "time_stamp.h"

namespace orvo {
namespace {

TEST(WindowsClock, WallClockIsTheCRuntimesAndTheMonotonicReadingCountsElapsedTime) {
    const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
    const timeStamp first = nowTimeStamp();
    Sleep(200);
    const timeStamp second = nowTimeStamp();
    const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));

    ASSERT_TRUE(first.set && first.hasMonotonic);
    EXPECT_GE(unixSeconds(first), before);
    EXPECT_LE(unixSeconds(second), after);
    const std::int64_t elapsed = second.monotonicNanoseconds - first.monotonicNanoseconds;
    EXPECT_GE(elapsed, 150'000'000);
    EXPECT_LT(elapsed, 5'000'000'000);
    EXPECT_TRUE(laterThan(second, first));
}

}  // namespace
}  // namespace orvo
