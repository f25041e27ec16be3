#include "process_arguments.h"
#include "role.h"
#include "run_context.h"

namespace orvo::win {

const std::string_view releaseOrigin = ORVO_RELEASE_ORIGIN;
const std::string_view pinnedKeyConstant = ORVO_PINNED_KEY;

roleKind buildRole() {
    // Parsed on the first call only; later calls return the same role.
    static const roleKind role = parseInstallerRole(installerRole);
    return role;
}

runContext buildRunContext() {
    runContext context;
    context.role = buildRole();
    context.terms = embeddedTerms();
    context.server.origin = std::string(releaseOrigin);
    context.pinnedKey = std::string(pinnedKeyConstant);
    context.clock = nowTimeStamp;
    context.arguments = processArguments();
    return context;
}

}  // namespace orvo::win
