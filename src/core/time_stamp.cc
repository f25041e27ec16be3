#include "time_stamp.h"

#include <chrono>
#include <cstdio>

namespace orvo {

bool laterThan(const timeStamp& a, const timeStamp& b) {
    // With either one not taken, this is true just for a taken a against an untaken b; two zero
    // times give false.
    if (!a.set || !b.set) return a.set && !b.set;
    if (a.hasMonotonic && b.hasMonotonic) return a.monotonicNanoseconds > b.monotonicNanoseconds;
    return a.unixNanoseconds > b.unixNanoseconds;
}

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Integer division rounds towards zero, so a negative remainder takes one more off: -1 /
// 1'000'000'000 is 0 with remainder -1, which gives -1. d must be positive.
std::int64_t floorDiv(std::int64_t n, std::int64_t d) { return n / d - (n % d < 0 ? 1 : 0); }

}  // namespace

std::int64_t unixSeconds(const timeStamp& time) { return floorDiv(time.unixNanoseconds, kNanosPerSecond); }

std::int64_t currentUnixSeconds() { return unixSeconds(nowTimeStamp()); }

std::string rfc3339Utc(std::int64_t unixNanoseconds) {
    constexpr std::int64_t kSecondsPerDay = 86'400;

    const std::int64_t seconds = floorDiv(unixNanoseconds, kNanosPerSecond);
    const std::int64_t days = floorDiv(seconds, kSecondsPerDay);
    const std::int64_t secondOfDay = seconds - days * kSecondsPerDay;

    // Civil date from a day count in the proleptic Gregorian calendar, counted in 400-year eras
    // that start on March 1 so the leap day falls at the end of each year.
    const std::int64_t shifted = days + 719'468;
    const std::int64_t era = floorDiv(shifted, 146'097);
    const std::int64_t dayOfEra = shifted - era * 146'097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    const std::int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    char text[128];  // room for any int64 the format could meet
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
                  static_cast<long long>(secondOfDay / 3600), static_cast<long long>(secondOfDay / 60 % 60),
                  static_cast<long long>(secondOfDay % 60));
    return text;
}

// Windows reads its clocks in src/windows/clock.cc: the standard clocks there come through the
// compiler's threads runtime, which the executables do not otherwise link.
#if !defined(_WIN32)
timeStamp nowTimeStamp() {
    using std::chrono::duration_cast;
    using std::chrono::nanoseconds;
    timeStamp now;
    now.set = true;
    now.unixNanoseconds = duration_cast<nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    now.hasMonotonic = true;
    now.monotonicNanoseconds = duration_cast<nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    return now;
}
#endif

}  // namespace orvo
