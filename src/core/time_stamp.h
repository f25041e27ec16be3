// A point in time as this process took it: the wall clock, and optionally a monotonic reading
// taken at the same moment. Core code never reads a clock on its own so that every decision on
// time can be tested with fixed values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace orvo {

struct timeStamp {
    bool set = false;                     // false is the zero time: "not taken"
    std::int64_t unixNanoseconds = 0;     // wall clock, nanoseconds since 1970-01-01T00:00:00Z
    bool hasMonotonic = false;
    std::int64_t monotonicNanoseconds = 0;  // only comparable with readings of the same process

    bool isZero() const { return !set; }
    friend bool operator==(const timeStamp&, const timeStamp&) = default;
};

// Whether `a` is strictly later than `b`. When both carry a monotonic reading that decides,
// so a change of the system clock between the two readings cannot reorder them; otherwise
// the wall clocks decide. The zero time is earlier than every time that was taken.
bool laterThan(const timeStamp& a, const timeStamp& b);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC. Fractions of a second are dropped, never rounded up, also
// before 1970 (one nanosecond before the epoch is 1969-12-31T23:59:59Z).
std::string rfc3339Utc(std::int64_t unixNanoseconds);

// The current wall clock together with a monotonic reading.
timeStamp nowTimeStamp();

// Where a run reads the wall clock: nowTimeStamp in the program, a fixed reading in a test.
using wallClock = std::function<timeStamp()>;

// The whole seconds since the epoch of a reading, rounded down (also before 1970).
std::int64_t unixSeconds(const timeStamp& time);

// The current wall clock in whole Unix seconds.
std::int64_t currentUnixSeconds();

}  // namespace orvo
