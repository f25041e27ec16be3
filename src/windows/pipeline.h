// Drives one installation or update from start to end.
#pragma once

#include "result.h"

namespace orvo {
struct setupOptions;
}

namespace orvo::win {

// None means the verified installer ran and ended with success (and, in the setup role, the
// installation was confirmed). The options are required in the setup role and ignored otherwise.
Status runWithOptions(const setupOptions* options);

}  // namespace orvo::win
