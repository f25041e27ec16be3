// Everything one run of the release pipeline depends on besides the user's choices, handed down
// instead of read from process-wide state: the program builds it from its build settings
// (buildRunContext), a test builds one of its own.
#pragma once

#include <string>
#include <vector>

#include "http_client.h"
#include "installer_role.h"
#include "progress_sink.h"
#include "startup.h"

namespace orvo::win {

struct runContext {
    roleKind role = roleKind::unknown;
    // The embedded terms as the start-up check found them: the revision and digest that every
    // hand-over validates the user's choices against, and the check's error.
    embeddedTermsState terms;
    progressSink progress;
    // The release origin and the request time limits. Whatever role it names, the run's client
    // gets `role`.
    httpClientSettings server;
    // The process's arguments after the program name (UTF-8).
    std::vector<std::string> arguments;
};

}  // namespace orvo::win
