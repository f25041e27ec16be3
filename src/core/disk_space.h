// Whether the installer fits where the run stages it, and what a user reads when it does not,
// before the download or when the disk fills during it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

namespace orvo {

// Room kept beyond the installer itself: the file system's own records, the zone identifier, and
// what other programs write while the download runs.
inline constexpr std::uint64_t kFreeSpaceMargin = 16ull * 1024 * 1024;

// `bytes` for a person: "512 KiB", "200 MiB" (whole units, rounded up), "1.5 GiB" (one decimal,
// rounded up) from 1 GiB on.
std::string sizeText(std::uint64_t bytes);

// "not enough disk space in "<folder>" for the Orvo installer (<size>); free some space and try
// again", the folder quoted as a path (quotePathForMessage), so it reads with single
// backslashes. The error's kind is errorKind::diskFull, its detail the folder and the size text.
Error diskFullError(std::string_view folder, std::uint64_t installerSize);

// None when `freeBytes` holds the installer and the margin; otherwise diskFullError.
Status checkFreeSpace(std::uint64_t freeBytes, std::uint64_t installerSize, std::string_view folder);

}  // namespace orvo
