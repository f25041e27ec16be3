#include "procedures.h"

namespace orvo::win::api {

#define ORVO_BOUND(dll, name) constinit boundProcedure<decltype(::name)> name{dll, #name};
#define ORVO_BOUND_STATUS(dll, name) \
    constinit boundProcedure<decltype(::name)> name{dll, #name, ERROR_PROC_NOT_FOUND};
#include "procedure_list.inc"
#undef ORVO_BOUND_STATUS
#undef ORVO_BOUND

}  // namespace orvo::win::api
