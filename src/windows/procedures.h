// Every Windows procedure the program calls outside kernel32 and advapi32 (and a few of those,
// bound in the same way), declared by DLL and name. Nothing is loaded until a first call.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <iphlpapi.h>
#include <shellapi.h>
#include <winhttp.h>
#include <winternl.h>

#include "binding.h"

namespace orvo::win::api {

#define ORVO_BOUND(dll, name) extern constinit boundProcedure<decltype(::name)> name;
#define ORVO_BOUND_STATUS(dll, name) ORVO_BOUND(dll, name)
#define ORVO_BOUND_NTSTATUS(dll, name) ORVO_BOUND(dll, name)
#include "procedure_list.inc"
#undef ORVO_BOUND_NTSTATUS
#undef ORVO_BOUND_STATUS
#undef ORVO_BOUND

}  // namespace orvo::win::api
