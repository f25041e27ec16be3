// The local record of the user's acceptance of the terms, as the exact bytes of its file. The
// Windows layer puts those bytes in place (folder, temporary file, flush, rename).
#pragma once

#include <string>
#include <string_view>

#include "result.h"
#include "setup_options.h"
#include "time_stamp.h"

namespace orvo {

inline constexpr std::string_view kReceiptFileName = "installation-acceptance.json";
inline constexpr std::string_view kReceiptSource = "Orvo GUI Setup 3";

// The receipt file: members schema (1), termsRevision, termsSha256, installedVersion,
// acceptedAt and source in that order, one per line with two spaces of indentation, UTF-8,
// line feeds only, one line feed after the closing brace. The terms revision and digest are
// the arguments; acceptedAt is the options' acceptance time in UTC with whole seconds.
// Refuses, in this order: options that validateSetupOptions refuses against the given terms
// (its error unchanged); a version that is not a release version ("cannot record acceptance
// for an invalid installed version"); an acceptance later than `completion` ("installation
// acceptance time is later than installation completion"; an equal time is accepted).
Result<std::string> encodeSetupAcceptanceReceipt(std::string_view termsRevision, std::string_view termsSha256,
                                                 std::string_view installedVersion, const setupOptions& options,
                                                 const timeStamp& completion);

}  // namespace orvo
