// What pipeline code tells the setup window, from any thread. Before the window exists these
// only update the shared record; outside the setup role `report` does nothing at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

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

}  // namespace orvo::win
