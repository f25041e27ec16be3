// Whether the installer fits where the run stages it, and what a user reads when it does not,
// before the download or when the disk fills during it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

namespace orvo {

// `bytes` for a person: "512 KiB", "200 MiB" (whole units, rounded up), "1.5 GiB" (one decimal,
// rounded up) from 1 GiB on.
std::string sizeText(std::uint64_t bytes);

// "not enough disk space in "<folder>" for the Orvo installer (<size>); free some space and try
// again", the folder escaped as a path (escapePathForMessage), so it reads with single
// backslashes. The error's kind is errorKind::diskFull, its detail the folder and the size as
// the sentence shows them.
Error diskFullError(std::string_view folder, std::uint64_t installerSize);

// None when `freeBytes` holds the installer; otherwise diskFullError. Only the installer's own
// size is asked for: a disk that fills up with what else is written meets the writes' own check.
Status checkFreeSpace(std::uint64_t freeBytes, std::uint64_t installerSize, std::string_view folder);

}  // namespace orvo
