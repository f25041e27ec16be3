// The clocks of nowTimeStamp (time_stamp.h) read from the Windows API directly: the standard
// library's clocks would reach them through the compiler's threads runtime, which is not linked
// for anything else (runtime_threads.cc).
#include <windows.h>

#include "time_stamp.h"

namespace orvo {
namespace {

// 1601-01-01 to 1970-01-01 in the 100-nanosecond units of a FILETIME.
constexpr std::int64_t kUnixEpochAsFileTime = 116'444'736'000'000'000;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

}  // namespace

timeStamp nowTimeStamp() {
    FILETIME wall;
    GetSystemTimePreciseAsFileTime(&wall);
    LARGE_INTEGER ticks;
    LARGE_INTEGER frequency;
    // Both never fail from Windows XP on.
    QueryPerformanceCounter(&ticks);
    QueryPerformanceFrequency(&frequency);

    timeStamp now;
    now.set = true;
    const auto units = static_cast<std::int64_t>((static_cast<std::uint64_t>(wall.dwHighDateTime) << 32) |
                                                 wall.dwLowDateTime);
    now.unixNanoseconds = (units - kUnixEpochAsFileTime) * 100;
    now.hasMonotonic = true;
    // Whole seconds and the rest apart, so that the product cannot overflow in a long uptime.
    now.monotonicNanoseconds = ticks.QuadPart / frequency.QuadPart * kNanosPerSecond +
                               ticks.QuadPart % frequency.QuadPart * kNanosPerSecond / frequency.QuadPart;
    return now;
}

}  // namespace orvo
