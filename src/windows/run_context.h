// Everything one run of the release pipeline depends on besides the user's choices and the
// machine it runs on, handed down instead of read from process-wide state: the program builds it
// at its entry from its build settings (buildRunContext), a test builds one of its own.
#pragma once

#include <string>
#include <vector>

#include "http_client.h"
#include "installer_role.h"
#include "progress_sink.h"
#include "startup.h"
#include "time_stamp.h"

namespace orvo::win {

struct runContext {
    // Decides every branch of the run, the requests' headers and the response rules included.
    roleKind role = roleKind::unknown;
    // The embedded terms as the start-up check found them: the revision and digest that every
    // hand-over validates the user's choices against, and the check's error.
    embeddedTermsState terms;
    progressSink progress;
    // The release origin and the request time limits; the run's client is built with them for
    // `role`.
    httpClientSettings server;
    // The base64 SubjectPublicKeyInfo that the manifest must be signed with.
    std::string pinnedKey;
    // The manifest request's time stamp, the manifest's validity window, the expiry check before
    // the installer runs and the receipt's completion time all read this clock.
    wallClock clock = nowTimeStamp;
    // The process's arguments after the program name (UTF-8).
    std::vector<std::string> arguments;
};

// The context of this process: its build's role, release origin and pinned key, the wall clock,
// the embedded terms as the start-up check found them, no progress sink (the setup window gives
// its attempts its own), and the process's arguments. The one place that reads the build
// settings; everything below is handed what it needs from here.
runContext buildRunContext();

}  // namespace orvo::win
