// Making one release from a release file, for the release command and for the tests, which
// watch each step through the reporter (and may act between two steps, as an intruder or a
// killed run would).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "release_file.h"
#include "result.h"
#include "tool_context.h"

namespace orvo::tool {

struct releaseRequest {
    releaseFile file;     // as loadReleaseFile read it
    bool dryRun = false;  // every check; nothing the origin serves is written
};

struct releaseReporter {
    // One finished line ("2027-01-04T00:00:00Z builds: ..."), without its line feed; standard
    // output when empty. check-origin's own lines also come here.
    std::function<void(const std::string&)> line;
    // Called after each step has finished, with its name ("builds", "authenticode", ...).
    std::function<void(std::string_view)> finished;
};

// The release file FILE.toml read and checked, before any step: its refusal is the caller's
// usage error, not a failed step.
Result<releaseFile> loadReleaseFile(const std::string& path);

// The last line ("release: 10.9.4 is released"), or the error of the step that failed,
// "<step>: <reason>".
Result<std::string> makeRelease(const toolContext& context, const releaseRequest& request, const releaseReporter& reporter);

// Re-signs the served release with a fresh validity from the release file and publishes it;
// the last line, or the error.
Result<std::string> renewRelease(const toolContext& context, const releaseFile& file, const releaseReporter& reporter);

}  // namespace orvo::tool
