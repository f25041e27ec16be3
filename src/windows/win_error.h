// Each Win32 failure becomes an error once, at the call, carrying the system's message for the
// code.
#pragma once

#include <windows.h>

#include <string>

#include "result.h"

namespace orvo::win {

// The message text for `code` from `module`'s message table, or the system's when `module` is
// null, exactly as FormatMessageW gives it (line break included); empty when there is none.
std::u16string formattedMessage(HMODULE module, DWORD code);

// The system's message text for a Win32 error code, without the trailing line break.
std::string systemMessage(DWORD code);

Error windowsError(DWORD code);
// The calling thread's last error.
Error lastError();

}  // namespace orvo::win
