// Whether an orvo-setup.exe or orvo-updater.exe is the build a release needs: the role of the
// place it goes to, the release's origin and the key its manifest is signed with. Every command
// that puts an executable into a release (sign, check-origin, release) asks this one rule, so
// they cannot disagree about which builds fit.
#pragma once

#include <string>
#include <string_view>

#include "build_info.h"
#include "installer_role.h"
#include "manifest.h"
#include "result.h"

namespace orvo::tool {

struct expectedBuild {
    roleKind role = roleKind::unknown;
    std::string origin;        // https://host[:port]
    std::string originSource;  // where that origin comes from, for the message ("the checked origin")
    pinnedPublicKey key;       // the key the release manifest is signed with
    std::string keySource;     // where that key comes from, for the message ("the signing key")
};

// The origins are compared as the clients connect: the host in any letter case, the port 443
// written or not. `name` begins each message. The role is judged first, so that swapped
// executables are called swapped rather than built for another key.
Status checkBuildAgreement(const buildInfo& info, std::string_view name, const expectedBuild& expected);

}  // namespace orvo::tool
