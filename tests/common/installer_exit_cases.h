// What each exit code of the browser's installer must mean to the user, in either role: the one
// table that the rule's unit test and the launch test under Wine both check against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvo::test {

// One exit code with the full message expected in each role; the two texts are equal where setup
// has no advice of its own to give.
struct installerExitCase {
    std::uint32_t code;
    std::string setupMessage;
    std::string updaterMessage;
};

// Builds the table anew on each call. The codes 51009 and 51015 stand just outside the run 51010
// to 51014 that has setup advice, so a range that is one too wide shows up.
inline std::vector<installerExitCase> installerExitCases() {
    const std::string couldNotFinish = "the verified Windows installer could not finish: exit status ";
    // The status is passed as text because its form changes with size: 65535 is written in
    // decimal, while 65536 becomes 0x10000.
    const auto either = [&](std::uint32_t code, const std::string& status) {
        return installerExitCase{code, couldNotFinish + status, couldNotFinish + status};
    };
    // The advice is for setup alone; the updater still reports the number, so 51012 ends in "exit
    // status 51012" there.
    const auto setupAdvice = [&](std::uint32_t code, std::string advice) {
        return installerExitCase{code, std::move(advice), couldNotFinish + std::to_string(code)};
    };
    return {
        either(1, "1"),
        either(51009, "51009"),
        setupAdvice(51010, "the release's terms differ from the terms embedded in this setup; download the current "
                           "Orvo installer before accepting and installing"),
        setupAdvice(51011, "the Windows installer rejected the integrated setup options; use the current Orvo setup "
                           "and choose the installation options again"),
        setupAdvice(51012, "Windows could not finish upgrading the existing Orvo installation; close Orvo and try "
                           "again"),
        setupAdvice(51013, "Windows could not unpack or write the Orvo application files; check free space and "
                           "folder permissions, close Orvo, and try again"),
        setupAdvice(51014, "Orvo is still running and Windows could not close it; close Orvo before trying the "
                           "installation again"),
        either(51015, "51015"),
        either(65535, "65535"),
        either(65536, "0x10000"),
        either(0xC0000005, "0xc0000005"),
        either(0xFFFFFFFF, "0xffffffff"),
    };
}

}  // namespace orvo::test
