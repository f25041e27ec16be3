#include "process_arguments.h"

#include <windows.h>

#include <cstdlib>

#include "utf.h"

namespace orvo::win {

std::vector<std::string> processArguments() {
    // The C runtime has already split the command line by the standard Windows rules.
    std::vector<std::string> args;
    for (int i = 1; i < __argc && __wargv; ++i) args.push_back(narrow(__wargv[i]));
    return args;
}

}  // namespace orvo::win
