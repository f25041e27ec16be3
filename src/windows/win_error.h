// Each Win32 failure becomes an error once, at the call, carrying the system's message for the
// code.
#pragma once

#include <windows.h>

#include "result.h"

namespace orvo::win {

// The system's message text for a Win32 error code, without the trailing line break.
std::string systemMessage(DWORD code);

Error windowsError(DWORD code);
// The calling thread's last error.
Error lastError();

}  // namespace orvo::win
