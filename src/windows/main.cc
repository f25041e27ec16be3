#include <windows.h>

#include <utility>

#include "message.h"
#include "pipeline.h"
#include "setup_window.h"
#include "startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Before anything can load a library: only System32 is searched, never the folder the
    // installer was downloaded to.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);

    using namespace orvo::win;
    prepareStartup();
    // The role is decided here, once, with everything else a run depends on; the setup window
    // takes this context over and runs its attempts with it.
    runContext context = buildRunContext();
    if (context.role == orvo::roleKind::setup) return runSetupWindow(std::move(context));
    const orvo::Status outcome = runPipeline(context, nullptr);
    if (outcome.ok()) return 0;
    return fatal(outcome.error());
}
