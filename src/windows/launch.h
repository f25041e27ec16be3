// Running the staged browser installer, and only that file in the state in which it was proved.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "manifest.h"
#include "progress_sink.h"
#include "result.h"
#include "run_plan.h"
#include "time_stamp.h"

namespace orvo::win {

// None when the image file of `process` (created, not yet run) is the very file that
// `provedFile` has open, compared by volume and file index; otherwise "the started installer is
// not the verified installer file", or the system's error when either cannot be examined.
Status checkStartedImage(HANDLE process, HANDLE provedFile);

// In this order, stopping at the first failure:
// 1. marks `installerPath` as downloaded from `origin`, the release origin it came from (its
//    ":Zone.Identifier" stream is created or replaced; failure: "could not record internet-zone
//    provenance: " + cause, the cause on a full disk being the disk-full sentence);
// 2. locks it: opened for reading, shared for reading only, so nobody can write, rename or
//    delete it until the installer has started (the system's error unchanged, e.g. a sharing
//    violation while another process holds it for writing);
// 3. proves the locked file again with checkPayload against `release` (its error unchanged);
// 4. refuses a release whose expiresAt is not after the Unix second `clock` gives ("release
//    expired before execution");
// 5. builds the installer's command line from `plan` for `installerPath`;
// 6. starts the installer without a window, in its own folder, with the null device as standard
//    input, output and error and no other handle of ours inherited (the system's error
//    unchanged); in the setup role (plan.setup) it reports "Installing Orvo Browser" with -1 to `progress` first
//    and tells it the process ID while the installer runs (0 again on every way out);
// 7. releases the lock and waits for the installer without a time limit; a non-zero exit code
//    gives the plan's exitError, a failed wait "the verified Windows installer could not
//    finish: " + the system's error;
// 8. in the setup role confirms the installation: the registered version must be
//    release.version exactly ("Windows did not register the expected Orvo version after
//    installation; the installation has not been confirmed") and "Orvo Browser.exe" must be a
//    file in the plan's installFolder ("the installed Orvo application was not found in the
//    selected folder").
// The installer is created suspended between 6 and 7 and resumed only after checkStartedImage
// has found its image to be the locked file (its error unchanged; the process is ended unrun).
// `installerPath` is an absolute path inside the run's staging folder.
Status launchVerified(const runPlan& plan, const std::wstring& installerPath, const signedRelease& release,
                      std::string_view origin, const progressSink& progress, const wallClock& clock);

}  // namespace orvo::win
