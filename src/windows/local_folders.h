// The per-user folders of a run: the receipt folder and the staging root below LocalAppData, and
// each run's own staging folder.
#pragma once

#include <functional>
#include <string>

#include "file_info.h"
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
// the root at any moment, and this hold is what makes it leave a live folder alone. The root's
// handle and the folder's identity are what its removal goes by, not the path, which is only for
// the files the run puts in it.
struct runStagingFolder {
    std::wstring path;
    uniqueFile hold;
    uniqueFile root;
    std::wstring name;
    fileIdentity identity;
};

// Creates a new "release-<random digits>" folder inside `root` and holds it from its creation on,
// drawing a new name while one is taken.
Result<runStagingFolder> createRunStagingFolder(const std::wstring& root);

// Removes everything in the folder and then the folder, going entry by entry from the hold's
// handle; links inside are removed themselves or left, never followed. What is briefly in use (an
// exited installer's working folder that Windows has not let go of yet, a scanner reading or still
// deleting the staged file) gets about two seconds; whatever still cannot be removed then stays,
// silently.
void removeRunStagingFolder(runStagingFolder& folder);

// Called with each left-over folder's name right before the sweep opens it.
using sweepObserver = std::function<void(const std::wstring& name)>;

// Removes the "release-<digits>" folders that earlier runs left in `root` (a run that was killed,
// or whose own removal failed), with everything in them, by the same rules as a run's own
// folder. A folder that a live run holds, anything in use and anything past the sweep's budget of
// entries stays, silently, for a later run; nothing is waited for.
void sweepStagingRoot(const std::wstring& root, const sweepObserver& beforeOpen = nullptr);

// The full path of the running executable.
Result<std::wstring> executablePath();

// The folder that holds the file at `path`, "" for a bare name; a drive root keeps its backslash
// ("C:" alone would mean that drive's current folder).
std::wstring folderOf(const std::wstring& path);

}  // namespace orvo::win
