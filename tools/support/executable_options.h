// The signed setup and updater that --setup-exe and --updater-exe name, for the commands that
// hand them on as bytes: each file is read once, from one handle, so that what is checked is what
// is written or compared later, whatever happens to the name meanwhile.
#pragma once

#include <string>
#include <vector>

#include "arguments.h"
#include "installer_role.h"
#include "result.h"

namespace orvo::tool {

struct executableOption {
    roleKind role = roleKind::unknown;
    std::string file;   // as the option gave it
    std::string bytes;  // at most kMaxExecutableBytes
};

// The options given, setup first; neither is required. Anything but a regular file of at most
// 64 MiB is refused with the option's name.
Result<std::vector<executableOption>> readExecutableOptions(const parsedArguments& parsed);

}  // namespace orvo::tool
