// orvo-release publish, stopped (SIGSTOP) right after the step named first, through the hooks it
// gives every caller: so that a test can kill it exactly between two steps, as a power cut or an
// impatient operator would, or hold the root's lock while another run waits for it.
//   orvo-publish-pausing STEP PUBLISH-ARGUMENTS...
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "publish.h"

int main(int argc, char** argv) {
    using namespace orvo::tool;
    if (argc < 2) {
        std::fputs("usage: orvo-publish-pausing STEP PUBLISH-ARGUMENTS...\n", stderr);
        return kExitUsage;
    }
    const std::string pauseAfter = argv[1];
    publishHooks hooks;
    hooks.afterStep = [&](std::string_view step) {
        if (step == pauseAfter) ::raise(SIGSTOP);
    };
    const toolContext context;
    const std::vector<std::string> args(argv + 2, argv + argc);
    const outcome result = runPublish(context, args, hooks);
    std::fputs(result.out.c_str(), stdout);
    std::fputs(result.err.c_str(), stderr);
    return result.exitCode;
}
