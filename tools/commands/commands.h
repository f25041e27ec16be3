// The tool's commands. Each takes the arguments after its own name and returns what to print;
// only check-origin and publish also write their progress as they go. Each answers --help with its own usage.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "outcome.h"
#include "tool_context.h"

namespace orvo::tool {

outcome runKeygen(const toolContext& context, std::span<const std::string> args);
outcome runSign(const toolContext& context, std::span<const std::string> args);
outcome runVerify(const toolContext& context, std::span<const std::string> args);
outcome runPubkey(const toolContext& context, std::span<const std::string> args);
outcome runInspect(const toolContext& context, std::span<const std::string> args);
outcome runVerifyExe(const toolContext& context, std::span<const std::string> args);
outcome runCheckOrigin(const toolContext& context, std::span<const std::string> args);
outcome runPublish(const toolContext& context, std::span<const std::string> args);
outcome runRelease(const toolContext& context, std::span<const std::string> args);
outcome runRenew(const toolContext& context, std::span<const std::string> args);

}  // namespace orvo::tool
