/*
 * Compares what an executable was built with against what a release expects, in a fixed order:
 * role, origin, key. The first mismatch returns at once, so a later one shows only after the
 * earlier is settled.
 */
#include "build_agreement.h"

#include "text.h"
#include "url.h"

namespace orvo::tool {
Status checkBuildAgreement(const buildInfo& info, std::string_view name, const expectedBuild& expected) {
    const std::string who(name);
    const std::string_view wanted = roleText(expected.role);
    if (info.role != wanted)
        return fail(who + " is the " + text::quoteForMessage(info.role) + " build, not the " + std::string(wanted) +
                    " build: are --setup-exe and --updater-exe swapped?");
    const auto built = parseOrigin(info.releaseOrigin);
    if (!built.ok())
        return fail(who + " names an unusable release origin " + text::quoteForMessage(info.releaseOrigin) + ": " +
                    built.error().message);
    const auto wantedOrigin = parseOrigin(expected.origin);
    // An expected origin that does not parse ends in this same message, since no build can match
    // it.
    if (!wantedOrigin.ok() || built->port != wantedOrigin->port || !text::equalAsciiFold(built->host, wantedOrigin->host))
        return fail(who + " is built for the release origin " + text::quoteForMessage(info.releaseOrigin) +
                    ", not for " + text::quoteForMessage(expected.origin) + " (" + expected.originSource +
                    "): it would never ask that origin");
    const auto pinned = pinnedKey(info.pinnedKey);
    if (!pinned.ok()) return fail(who + " pins an unusable key: " + pinned.error().message);
    // The public keys themselves decide; the key IDs only serve the message.
    if (pinned->publicKey != expected.key.publicKey)
        return fail(who + " pins the key " + pinned->keyId + ", not " + expected.keySource + " " + expected.key.keyId +
                    ": it was built for another key");
    return Status::success();
}

}  // namespace orvo::tool
