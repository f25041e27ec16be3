// Windows file handles as the byte streams of the core (src/core/stream.h), and the close whose
// failure a write sequence must report.
#pragma once

#include <windows.h>

#include "owned.h"
#include "result.h"
#include "stream.h"

namespace orvo::win {

// Reads sequentially from the handle's current position with ReadFile. The handle is borrowed:
// it must be open for reading and outlive the reader. A failed ReadFile gives the system's error.
byteReader fileReader(HANDLE file);

// Writes every byte at the handle's current position with WriteFile, in pieces when large. The
// handle is borrowed: it must be open for writing and outlive the writer. A failed WriteFile gives
// the system's error (its code included, so a caller tells a full disk from other failures); a
// call that writes nothing without failing gives ERROR_WRITE_FAULT's.
byteWriter fileWriter(HANDLE file);

// Closes the file now and reports the close's own failure (a buffered write the system could
// not complete shows up here). The owner is empty afterwards, whatever the outcome; closing an
// empty owner succeeds.
Status closeFile(uniqueFile& file);

}  // namespace orvo::win
