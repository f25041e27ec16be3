// The per-user folders of a run: the receipt folder and the staging root below LocalAppData, and
// each run's own staging folder.
#pragma once

#include <string>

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

// Creates a new "release-<random digits>" folder inside `root`, drawing a new name while one is
// taken, and gives its path.
Result<std::wstring> createRunStagingFolder(const std::wstring& root);

// Removes the folder with everything in it; failures are ignored, there is nothing left to do.
void removeFolderTree(const std::wstring& folder);

// The full path of the running executable.
Result<std::wstring> executablePath();

}  // namespace orvo::win
