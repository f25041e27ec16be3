// The user's installation choices, the rules that make them valid, the normal form of an
// installation folder, and the eight arguments that hand valid choices to the browser's own
// installer. Every function here is pure and touches no disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "time_stamp.h"

namespace orvo {

inline constexpr std::size_t kMaxSetupDirectoryUnits = 220;

struct setupOptions {
    bool TermsAccepted = false;
    std::string TermsRevision;
    std::string TermsSHA256;
    timeStamp AcceptedAt;         // the zero time means "never accepted"
    std::string SecurityMode;     // "normal", "hardened" or "max"
    std::string InstallDir;       // as typed; the normal form in a validated copy
    std::uint64_t Window = 0;     // the setup window's handle
    bool LaunchAfter = false;     // carried through unchanged
    bool OpenDefaults = false;    // carried through unchanged
    friend bool operator==(const setupOptions&, const setupOptions&) = default;
};

// Accepts a drive-letter path below the drive root, after trimming Unicode white space and
// reading "/" as "\"; returns it without trailing backslashes and with the drive letter in
// upper case. The first failing rule decides the message:
// - shorter than 4 bytes, or not a letter, ":" and "\" at the start:
//   "enter a full folder path on a local drive, such as C:\Users\YourName\AppData\Local\Programs\Orvo Browser"
// - the drive root alone, or more than 220 UTF-16 units once trailing backslashes are gone:
//   "choose an application folder below the drive root with a path of at most 220 characters"
// - then, folder name by folder name:
//   an empty name, ".", "..", or a name ending in a space or full stop:
//   "the installation folder contains an empty or invalid path segment";
//   a character below U+0020 or one of <>:"|?* (invalid UTF-8 reads as U+FFFD and is allowed):
//   "the installation folder contains a character Windows cannot use in a folder name";
//   CON, PRN, AUX, NUL, COM1-COM9 or LPT1-LPT9 in any case before the first full stop:
//   "the installation folder contains a reserved Windows device name".
Result<std::string> normalizeSetupDirectory(std::string_view folder);

// A copy of `options` with InstallDir in normal form, every other field unchanged. Refuses,
// in this order: not accepted, the zero acceptance time, a revision or digest other than the
// expected ones byte for byte ("accept the Terms of Service and license terms before
// installing"); a security mode other than "normal", "hardened" or "max" ("choose Normal,
// Hardened, or Max as the starting security mode"); then the error of normalizeSetupDirectory.
Result<setupOptions> validateSetupOptions(std::string_view expectedRevision, std::string_view expectedSha256,
                                          const setupOptions& options);

// What the setup role's installer is started with: its eight arguments, and the folder the last
// of them names, so that whoever confirms the installation looks where the installer was told.
struct setupInstallerCall {
    std::vector<std::string> arguments;
    std::string installFolder;  // the validated folder in normal form, as "/D=" carries it
};

// The installer's eight arguments from the validated copy, "/D=" with the folder last and
// nothing quoted; the error of validateSetupOptions unchanged when the options are not valid.
Result<setupInstallerCall> setupInstallerArguments(std::string_view expectedRevision,
                                                   std::string_view expectedSha256, const setupOptions& options);

}  // namespace orvo
