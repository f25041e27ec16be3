#include "pipeline.h"

namespace orvo::win {

Status runWithOptions(const setupOptions*) { return fail("not built yet"); }

}  // namespace orvo::win
