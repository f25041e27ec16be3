// orvo-release release with the tests' hands between its steps, through the reporter it gives
// every caller: stop the run right after a step (so that it can be killed exactly there), or
// replace a file after a step, as another process of the publisher's could.
//   orvo-release-seams [--pause-after STEP] [--swap-after STEP TARGET SOURCE] [--dry-run] FILE.toml
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "release.h"

int main(int argc, char** argv) {
    using namespace orvo::tool;
    std::string pauseAfter, swapAfter, swapTarget, swapSource;
    releaseRequest request;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--pause-after" && i + 1 < argc) {
            pauseAfter = argv[++i];
        } else if (arg == "--swap-after" && i + 3 < argc) {
            swapAfter = argv[++i];
            swapTarget = argv[++i];
            swapSource = argv[++i];
        } else if (arg == "--dry-run") {
            request.dryRun = true;
        } else {
            request.releaseFile = argv[i];
        }
    }
    releaseReporter reporter;
    reporter.finished = [&](std::string_view step) {
        if (step == swapAfter) {
            std::error_code error;
            std::filesystem::copy_file(swapSource, swapTarget, std::filesystem::copy_options::overwrite_existing, error);
            std::printf("seam: %s replaced after %s%s\n", swapTarget.c_str(), swapAfter.c_str(), error ? " FAILED" : "");
        }
        std::fflush(stdout);
        if (step == pauseAfter) ::raise(SIGSTOP);
    };
    const toolContext context;
    releaseFileError fileError;
    const auto made = makeRelease(context, request, reporter, fileError);
    if (!made.ok()) {
        std::fprintf(stderr, "orvo-release: %s\n", made.error().message.c_str());
        return fileError.faulty ? 2 : 1;
    }
    std::printf("%s\n", made->c_str());
    return 0;
}
