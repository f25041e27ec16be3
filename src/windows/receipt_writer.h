// Puts the acceptance receipt in place so that a reader sees either the previous receipt or the
// complete new one, never a partly written file.
#pragma once

#include <string>
#include <string_view>

#include "result.h"
#include "setup_options.h"
#include "time_stamp.h"

namespace orvo::win {

// Writes "installation-acceptance.json" into `receiptFolder` (an absolute folder path; it and
// its missing parents are created). The bytes and the refusals that leave the disk untouched are
// those of encodeSetupAcceptanceReceipt: the options are validated again against the given terms
// revision and digest, the version must be a release version, and the acceptance must not be
// later than `completion`.
// The file is written under a fresh "acceptance-<random decimal>.tmp" in the same folder (never an
// existing one, which stays untouched), flushed, closed and then renamed over the receipt. The
// temporary file is gone on every way out. Errors: the folder, temporary file, write, flush and
// close failures as the system's message (the first of write, flush, close); a failed rename as
// "save local installation receipt: " and the system's message. After a failure an earlier
// receipt is unchanged.
Status writeSetupAcceptanceReceipt(const std::wstring& receiptFolder, std::string_view termsRevision,
                                   std::string_view termsSha256, std::string_view installedVersion,
                                   const setupOptions& options, const timeStamp& completion);

}  // namespace orvo::win
