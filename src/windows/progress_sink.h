// Where the pipeline, the staging and the launch tell the user how far a run has come. The setup
// window's record is one sink (setupWindowSink, which the window hands its attempts), a test's
// recorder another; the updater has no one to tell, and its sink is empty.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "stream.h"

namespace orvo::win {

// A plain record of callbacks, any of which may be empty: what an empty one would receive goes
// nowhere, which the three forwarding functions take care of. The callbacks run on the pipeline's
// thread and must neither block for long nor fail.
struct progressSink {
    progressReport onStatus;                                 // status text and percent
    std::function<void(std::uint32_t processId)> onInstaller;  // the running installer; 0: none
    std::function<void(std::string_view text)> onNotice;    // replaces the success text

    // A status text (UTF-8) and a percentage: 0 to 100, or negative for indeterminate.
    void status(std::string_view text, std::int64_t percent) const {
        if (onStatus) onStatus(text, percent);
    }
    // The process ID of the installer that is running now, or 0 once it no longer runs.
    void installer(std::uint32_t processId) const {
        if (onInstaller) onInstaller(processId);
    }
    // A sentence that replaces the success text at the end of a run.
    void notice(std::string_view text) const {
        if (onNotice) onNotice(text);
    }
};

}  // namespace orvo::win
