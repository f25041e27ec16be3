#include "procedures.h"

namespace orvo::win::api {

#define ORVO_BOUND(dll, name) constinit boundProcedure<decltype(::name)> name{dll, #name};
#define ORVO_BOUND_STATUS(dll, name) \
    constinit boundProcedure<decltype(::name)> name{dll, #name, ERROR_PROC_NOT_FOUND};
// STATUS_PROCEDURE_NOT_FOUND: the native procedures' own failure for a missing procedure.
#define ORVO_BOUND_NTSTATUS(dll, name) \
    constinit boundProcedure<decltype(::name)> name{dll, #name, static_cast<NTSTATUS>(0xC000007AL)};
#include "procedure_list.inc"
#undef ORVO_BOUND_NTSTATUS
#undef ORVO_BOUND_STATUS
#undef ORVO_BOUND

}  // namespace orvo::win::api
