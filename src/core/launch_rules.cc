/*
 * Produces the texts that go with starting the installer: its zone mark and the error for a
 * failing exit code. In the setup role a code is first matched against fixed advice; whatever has
 * none is wrapped with its number.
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
    const bool hex = exitCode >= 65536;
    // Enough for the longest case, five decimal or eight hex digits. to_chars writes no
    // terminator, so the end pointer bounds the text.
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, exitCode, hex ? 16 : 10).ptr;
    return std::string(hex ? "exit status 0x" : "exit status ") + std::string(digits, end);
}

Error installerExitError(std::uint32_t exitCode, bool updaterRole) {
    if (!updaterRole) {
        switch (exitCode) {
            case 51010:
                return errorOf(errorKind::installerTermsDiffer);
            case 51011:
                return errorOf(errorKind::installerRejectedOptions);
            case 51012:
                return errorOf(errorKind::installerUpgradeFailed);
            case 51013:
                return errorOf(errorKind::installerFilesFailed);
            case 51014:
                return errorOf(errorKind::browserCouldNotClose);
        }
    }
    return wrapError(errorKind::installerFailed, fail(installerExitStatus(exitCode)));
}

}  // namespace orvo
