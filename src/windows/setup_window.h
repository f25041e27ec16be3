#pragma once

namespace orvo::win {

// The whole user interface of the setup role; returns the process exit code.
int runSetupWindow();

}  // namespace orvo::win
