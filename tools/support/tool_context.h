// What a command reads from outside its arguments and files, handed down from main as the
// clients' run context is: main gives every command the system's wall clock, a test a fixed
// reading. No command reads a clock of its own, so every decision on time can be tested.
#pragma once

#include "time_stamp.h"

namespace orvo::tool {

struct toolContext {
    // The manifests' validity, the requests' time stamps and the time at which an executable's
    // certificates are judged when it has no timestamp all read this clock.
    wallClock clock = nowTimeStamp;

    std::int64_t nowUnixSeconds() const { return unixSeconds(clock()); }
};

}  // namespace orvo::tool
