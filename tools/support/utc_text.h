// Times in whole seconds as the publisher reads them. Certificates and time-stamps may name any
// second up to 9999-12-31T23:59:59Z, and a manifest that was refused anything up to 2^63 - 1
// seconds, while the clients' nanosecond clock ends in 2262: text for such a time must never go
// through nanoseconds.
#pragma once

#include <cstdint>
#include <string>

namespace orvo::tool {

// "YYYY-MM-DDTHH:MM:SSZ" for any second of the years 0000 to 9999, "Unix time N" beyond them.
std::string utcText(std::int64_t unixSeconds);

}  // namespace orvo::tool
