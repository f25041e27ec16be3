// Checking a live release origin the way the clients see it, for the check-origin command and for
// release, which checks every origin it publishes to: a request record, a result that holds every
// check's line, and a reporter that is told each line as soon as it is decided.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "installer_role.h"
#include "manifest.h"
#include "result.h"
#include "tool_context.h"

namespace orvo::tool {

inline constexpr std::int64_t kDefaultWarnDays = 7;
inline constexpr std::int64_t kMaxWarnDays = kMaxValiditySpan / 86400;
// A monitor runs the check every few minutes and must hear back before the next run.
inline constexpr std::int64_t kDefaultCheckSeconds = 120;
inline constexpr std::int64_t kMaxCheckSeconds = 86400;

// A signed executable of the release, as bytes read once: its SHA-256 must be the one the
// manifest pins for its role, and its build information must name this origin and key.
struct checkedExecutable {
    roleKind role = roleKind::unknown;
    std::string shownAs;  // how its lines name it, usually the file it was read from
    std::string bytes;
};

struct checkOriginRequest {
    std::string origin;  // https://host[:port], as the executables carry it
    std::string pinned;  // the pinned key, base64
    std::optional<std::string> caFile;   // trust this PEM file's CAs instead of the system's
    std::optional<std::string> connect;  // HOST:PORT to connect to instead of the origin's host
    std::vector<checkedExecutable> executables;
    std::int64_t warnDays = kDefaultWarnDays;           // 0 to kMaxWarnDays
    std::int64_t timeoutSeconds = kDefaultCheckSeconds;  // the whole run, 1 to kMaxCheckSeconds
};

enum class checkVerdict { ok, warning, failed };

struct originCheck {
    checkVerdict verdict = checkVerdict::ok;
    std::string check;   // "manifest as the updater"
    std::string detail;  // what holds, or the fault
};

struct checkOriginResult {
    std::vector<originCheck> checks;  // in the order they were decided
    std::optional<signedRelease> release;  // the served manifest, when it passed the clients' check

    checkVerdict worst() const;
    int count(checkVerdict verdict) const;
};

struct checkOriginReporter {
    std::function<void(const originCheck&)> line;  // each check, as soon as it is decided
    // The installer's download, which can take a while: bytes received and declared.
    std::function<void(std::int64_t received, std::int64_t total)> progress;
};

// Every check runs, in the order of check-origin --help; a fault of the origin is a failed
// check, not an error. The error is kept for a request that cannot be checked (a malformed
// origin, pinned key or HOST:PORT, an unreadable CA file, a bound out of range).
Result<checkOriginResult> checkOrigin(const toolContext& context, const checkOriginRequest& request,
                                      const checkOriginReporter& reporter = {});

}  // namespace orvo::tool
