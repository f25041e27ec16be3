#include "role.h"

namespace orvo::win {

const std::string_view releaseOrigin = ORVO_RELEASE_ORIGIN;
const std::string_view pinnedKeyConstant = ORVO_PINNED_KEY;

roleKind buildRole() {
    static const roleKind role = parseInstallerRole(installerRole);
    return role;
}

}  // namespace orvo::win
