// The pure rules of starting the verified installer: the provenance mark it carries, the
// arguments of the "updater" role and what its exit code means to the user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

namespace orvo {

// In this order; none of them needs quoting on a command line.
inline constexpr std::string_view kUpdaterInstallerArguments[3] = {"--updated", "/S", "--force-run"};

// The content of the installer's ":Zone.Identifier" stream: three CR LF-ended lines naming the
// Internet zone and the address the installer is downloaded from,
// "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=<origin>/download/<file name>\r\n", no byte-order mark.
// The inputs are used as they are: the origin is the build-time release origin (no trailing
// "/") and the file name is a verified release's `path`.
std::string zoneIdentifierText(std::string_view releaseOrigin, std::string_view installerFileName);

// "exit status <decimal>" below 65536, "exit status 0x<lowercase hex>" from 65536 on, as
// Windows failure statuses (0xc0000005) read best in hex.
std::string installerExitStatus(std::uint32_t exitCode);

// The error for a non-zero exit code (0 is success and must not be passed). In the "setup"
// role (updaterRole false) the codes 51010 to 51014 give their fixed advice; every other code,
// and every code in the "updater" role, gives
// "the verified Windows installer could not finish: " + installerExitStatus(exitCode).
Error installerExitError(std::uint32_t exitCode, bool updaterRole);

}  // namespace orvo
