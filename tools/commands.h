// The tool's three commands. Each takes the arguments after its own name and returns what to
// print; none of them writes to a stream itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "outcome.h"

namespace orvo::tool {

outcome runKeygen(std::span<const std::string> args);
outcome runSign(std::span<const std::string> args);
outcome runVerify(std::span<const std::string> args);

inline std::int64_t currentUnixSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace orvo::tool
