#include "utc_text.h"

#include <cstdio>
#include <ctime>

#include "time_stamp.h"

namespace orvo::tool {

std::string utcText(std::int64_t unixSeconds) {
    std::int64_t nanoseconds = 0;
    if (!__builtin_mul_overflow(unixSeconds, std::int64_t{1'000'000'000}, &nanoseconds)) return rfc3339Utc(nanoseconds);
    // Past 2262 (or before 1677) only the C library's calendar is left, which fails for years
    // that do not fit its int.
    const std::time_t time = unixSeconds;
    std::tm parts{};
    if (::gmtime_r(&time, &parts) != nullptr && parts.tm_year >= -1900 && parts.tm_year <= 9999 - 1900) {
        // Room for any int in every field, which the compiler cannot see is bounded.
        char text[80];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                      parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
        return text;
    }
    return "Unix time " + std::to_string(unixSeconds);
}

}  // namespace orvo::tool
