// The per-user folders of a run: the receipt folder and the staging root below LocalAppData, and
// each run's own staging folder.
#pragma once

#include <string>

#include "owned.h"
#include "result.h"

namespace orvo::win {

// The value of LocalAppData; "%LocalAppData% is not defined" when unset or empty.
Result<std::wstring> localAppData();

// <LocalAppData>\Norvatek\Orvo: holds the acceptance receipt.
std::wstring receiptFolder(const std::wstring& localAppDataFolder);
// <LocalAppData>\Norvatek\Orvo\InstallStaging: kept between runs.
std::wstring stagingRoot(const std::wstring& localAppDataFolder);

// Creates the folder and every missing parent; an existing folder is fine.
Status createFolders(const std::wstring& folder);

// A run's own staging folder, open for the run's whole life without delete sharing: the staging
// root is per user while the install lock is per session, so a run in another session may sweep
// the root at any moment, and this hold is what makes it leave a live folder alone.
struct runStagingFolder {
    std::wstring path;
    uniqueFile hold;
};

// Creates a new "release-<random digits>" folder inside `root` and holds it, drawing a new name
// while one is taken (or a sweep got to the new folder before the hold).
Result<runStagingFolder> createRunStagingFolder(const std::wstring& root);

// Lets go of the folder and removes it with everything in it. What is briefly in use (an exited
// installer's working folder that Windows has not let go of yet, a scanner reading the staged
// file) gets about two seconds; whatever still cannot be removed then stays, silently.
void removeRunStagingFolder(runStagingFolder& folder);

// Removes the "release-" folders that earlier runs left in `root` (a run that was killed, or
// whose own removal failed), with everything in them. A folder that a live run holds, and
// anything in use, stays, silently; nothing is waited for.
void sweepStagingRoot(const std::wstring& root);

// The full path of the running executable.
Result<std::wstring> executablePath();

}  // namespace orvo::win
