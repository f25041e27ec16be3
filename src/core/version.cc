/*
 * Reads a release version into three numbers and compares two versions by the first part that
 * differs, so 1.10.0 comes after 1.9.0, which a comparison as text would reverse.
 */
#include "version.h"

#include <charconv>

#include "patterns.h"

namespace orvo {

Result<versionNumbers> versionParts(std::string_view text) {
    if (!patterns::releaseVersion().matches(text)) return errorOf(errorKind::invalidVersion);
    // The pattern has already fixed the shape: three runs of at most nine digits.
    versionNumbers parts{};
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    for (std::int64_t& part : parts) {
        const auto [next, ec] = std::from_chars(at, end, part, 10);
        if (ec != std::errc()) return errorOf(errorKind::invalidVersion);
        // Steps over the dot that stopped from_chars; after the last part there is none, and `at`
        // must not move past `end`.
        at = next == end ? end : next + 1;
    }
    return parts;
}

Result<int> compareVersions(std::string_view left, std::string_view right) {
    const auto l = versionParts(left);
    if (!l.ok()) return l.error();
    const auto r = versionParts(right);
    if (!r.ok()) return r.error();
    for (std::size_t i = 0; i < l->size(); ++i) {
        if ((*l)[i] != (*r)[i]) return (*l)[i] < (*r)[i] ? -1 : 1;
    }
    return 0;
}

}  // namespace orvo
