// What pipeline code tells the setup window, from any thread. Before the window exists these
// only update the shared record. Only the setup role reports here: its runs get setupWindowSink,
// the updater's runs a sink that tells nobody.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "progress_sink.h"
#include "result.h"

namespace orvo::win {

// Status text and percentage (negative: indeterminate); posts a data-less progress message.
void report(std::string_view status, std::int64_t percent);
// The running installer's process ID, 0 for none; phase messages are accepted only from it.
void setSetupInstallerPID(std::uint32_t processId);
// Replaces the success text on the finish page.
void setSetupNotice(std::string_view text);
// The worker's last step: stores its outcome and posts the finished message.
void setSetupResult(const std::optional<Error>& error);

// The three operations above that a run reports through, as its progress sink.
progressSink setupWindowSink();

}  // namespace orvo::win
