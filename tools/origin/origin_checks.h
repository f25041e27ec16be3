// What check-origin asks of a release origin beyond the clients' own response rules: what a
// cache between the origin and the clients would meet (validators, conditional requests), the
// publication states a publisher sets on purpose, and whether the executables to be published
// were built for this origin and key. Each check gives the line's detail, or the fault.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "installer_role.h"
#include "manifest.h"
#include "origin_client.h"
#include "result.h"
#include "time_stamp.h"

namespace orvo::tool {

// The manifest carries no ETag and no Last-Modified: a cache would revalidate with them and
// could be answered 304 instead of getting the current manifest.
Status checkNoValidators(const originResponse& manifest);

// The manifest asked for again as a revalidating cache would (If-Modified-Since with its
// Last-Modified, else the server's Date, and If-None-Match with its ETag when it has one) must
// come with status 200 and the whole manifest, `body`, every time.
Status checkConditionalRequests(const originClient& client, const originResponse& manifest, std::string_view body,
                                const wallClock& clock);

// When the setup window's manifest answer failed (`verdict`, by the clients' rules) only because
// it is a publication state the publisher sets on purpose (setup_migration_pending,
// setup_generation_retired), the warning's detail: the state, the status and what the setup
// window shows. Nothing for any other answer.
std::optional<std::string> publicationStateNote(const originResponse& response, const Status& verdict);

// The build information of the executable given for `role` (its bytes): built for that role,
// for the checked `origin` and with the pinned `key` under which the served manifest verifies.
Status checkBuildInformation(roleKind role, std::span<const std::uint8_t> executable, std::string_view origin,
                             const pinnedPublicKey& key);

}  // namespace orvo::tool
