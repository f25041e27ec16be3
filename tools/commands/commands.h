// The tool's commands. Each takes the arguments after its own name and returns what to print;
// only check-origin and publish also write their progress as they go. Each answers --help with its own usage.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "outcome.h"

namespace orvo::tool {

outcome runKeygen(std::span<const std::string> args);
outcome runSign(std::span<const std::string> args);
outcome runVerify(std::span<const std::string> args);
outcome runPubkey(std::span<const std::string> args);
outcome runInspect(std::span<const std::string> args);
outcome runVerifyExe(std::span<const std::string> args);
outcome runCheckOrigin(std::span<const std::string> args);
outcome runPublish(std::span<const std::string> args);

}  // namespace orvo::tool
