// WinHTTP's error codes (12001 and up) have their texts in winhttp.dll, not in the system's
// message table that win_error.h reads.
#pragma once

#include <windows.h>

#include <string>

#include "result.h"

namespace orvo::win {

// The text for a WinHTTP code from winhttp.dll's own messages, else the sentence of
// connectionFailureText (the one table of the codes' sentences). Other codes get the system's
// text.
std::string winHttpMessage(DWORD code);

Error winHttpError(DWORD code);

}  // namespace orvo::win
