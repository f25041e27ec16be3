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
    std::string releaseFilePath;
    bool dryRun = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--pause-after" && i + 1 < argc) {
            pauseAfter = argv[++i];
        } else if (arg == "--swap-after" && i + 3 < argc) {
            swapAfter = argv[++i];
            swapTarget = argv[++i];
            swapSource = argv[++i];
        } else if (arg == "--dry-run") {
            dryRun = true;
        } else {
            releaseFilePath = argv[i];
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
    auto file = loadReleaseFile(releaseFilePath);
    if (!file.ok()) {
        std::fprintf(stderr, "orvo-release: %s\n", file.error().message.c_str());
        return 2;
    }
    const auto made = makeRelease(context, {std::move(*file), dryRun}, reporter);
    if (!made.ok()) {
        std::fprintf(stderr, "orvo-release: %s\n", made.error().message.c_str());
        return 1;
    }
    std::printf("%s\n", made->c_str());
    return 0;
}
