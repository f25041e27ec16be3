/*
 * Builds the provenance text for the installer and turns its exit code into an error for the user.
 * The functions keep no state; installerExitError calls installerExitStatus for a code that has no
 * advice of its own.
 */
#include "launch_rules.h"

#include <charconv>

namespace orvo {

std::string zoneIdentifierText(std::string_view releaseOrigin, std::string_view installerFileName) {
    std::string text = "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=";
    text += releaseOrigin;
    text += "/download/";
    text += installerFileName;
    text += "\r\n";
    return text;
}

std::string installerExitStatus(std::uint32_t exitCode) {
    // 65535 gives "exit status 65535" and 65536 gives "exit status 0x10000". Decimal therefore
    // needs at most five digits and hex at most eight, which fit the buffer; to_chars writes no
    // NUL, so `end` alone marks the length.
    const bool hex = exitCode >= 65536;
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, exitCode, hex ? 16 : 10).ptr;
    return std::string(hex ? "exit status 0x" : "exit status ") + std::string(digits, end);
}

Error installerExitError(std::uint32_t exitCode, bool updaterRole) {
    // The switch has no default: an unlisted code drops out of it to the general error below.
    if (!updaterRole) {
        switch (exitCode) {
            case 51010:
                return fail("the release's terms differ from the terms embedded in this setup; download the current "
                            "Orvo installer before accepting and installing");
            case 51011:
                return fail("the Windows installer rejected the integrated setup options; use the current Orvo setup "
                            "and choose the installation options again");
            case 51012:
                return fail("Windows could not finish upgrading the existing Orvo installation; close Orvo and try "
                            "again");
            case 51013:
                return fail("Windows could not unpack or write the Orvo application files; check free space and "
                            "folder permissions, close Orvo, and try again");
            case 51014:
                return fail("Orvo is still running and Windows could not close it; close Orvo before trying the "
                            "installation again");
        }
    }
    return wrapError("the verified Windows installer could not finish", fail(installerExitStatus(exitCode)));
}

}  // namespace orvo
