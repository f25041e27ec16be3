// What one run of the tool hands back to main: the text for each stream and the exit code.
// Commands build it instead of printing, so that nothing reaches standard output unless the
// whole command succeeded.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orvo::tool {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct outcome {
    int exitCode = 0;
    std::string out;  // standard output
    std::string err;  // standard error, whole lines
    // Takes back what the command made when `out` could not be written, and says so in words
    // that complete the error line; empty when there is nothing to take back.
    std::function<std::string()> undoIfUnwritten;
};

inline outcome success(std::string out) { return {0, std::move(out), {}}; }

inline outcome prefixedError(int exitCode, std::string_view message) {
    std::string line = "orvo-release: ";
    line += message;
    line += '\n';
    return {exitCode, {}, std::move(line)};
}

// The command line was wrong: unknown, missing, repeated or malformed options.
inline outcome usageError(std::string_view message) { return prefixedError(kExitUsage, message); }

// The command line was understood but the work could not be done.
inline outcome failure(std::string_view message) { return prefixedError(kExitFailure, message); }

}  // namespace orvo::tool
