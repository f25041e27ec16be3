// Drives one installation or update from start to end.
#pragma once

#include "result.h"
#include "run_context.h"

namespace orvo {
struct setupOptions;
}

namespace orvo::win {

// None means the verified installer ran and ended with success (and, in the setup role, the
// installation was confirmed). The options are required in the setup role and ignored otherwise.
//
// One run with everything it depends on handed in: the role decides every branch, the terms are
// what the options are validated against and the receipt records, the progress goes to
// context.progress, the release comes from context.server signed with context.pinnedKey, every
// reading of the time is context.clock, and context.arguments are read as the flags. What it
// still takes from the machine: the install lock, the registry's installed
// version, %LocalAppData% and the running executable (for the self check).
Status runPipeline(const runContext& context, const setupOptions* options);

}  // namespace orvo::win
