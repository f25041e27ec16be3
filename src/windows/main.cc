#include <windows.h>

#include "message.h"
#include "pipeline.h"
#include "role.h"
#include "setup_window.h"
#include "startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Before anything can load a library: only System32 is searched, never the folder the
    // installer was downloaded to.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);

    using namespace orvo::win;
    prepareStartup();
    if (buildRole() == orvo::roleKind::setup) return runSetupWindow();
    const orvo::Status outcome = runWithOptions(nullptr);
    if (outcome.ok()) return 0;
    return fatal(outcome.error());
}
