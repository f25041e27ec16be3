#include "procedures.h"

namespace orvo::win::api {

#define ORVO_BOUND(dll, name) constinit boundProcedure<decltype(::name)> name{dll, #name};
#include "procedure_list.inc"
#undef ORVO_BOUND

}  // namespace orvo::win::api
