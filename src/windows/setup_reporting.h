// What a run tells the setup window, from any thread, through the window's record. Before the
// window exists these only update the record. Only the setup window's runs report here: it hands
// its attempts setupWindowSink of its own record; the updater's runs have a sink that tells
// nobody.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "progress_sink.h"
#include "result.h"
#include "setup_window_state.h"

namespace orvo::win {

// Status text and percentage (negative: indeterminate); posts a data-less progress message.
void report(setupWindowState& record, std::string_view status, std::int64_t percent);
// The running installer's process ID, 0 for none; phase messages are accepted only from it.
void setSetupInstallerPID(setupWindowState& record, std::uint32_t processId);
// Replaces the success text on the finish page.
void setSetupNotice(setupWindowState& record, std::string_view text);
// The worker's last step: stores its outcome and posts the finished message.
void setSetupResult(setupWindowState& record, const std::optional<Error>& error);

// The first three operations on `record`, as a run's progress sink; the record must outlive
// every run given it.
progressSink setupWindowSink(setupWindowState& record);

}  // namespace orvo::win
