#pragma once

#include <string>
#include <vector>

namespace orvo::win {

// The process's arguments after the program name, as UTF-8.
std::vector<std::string> processArguments();

}  // namespace orvo::win
