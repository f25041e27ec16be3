/*
 * Writes the build information block as text and reads it back under the same macros. The parser
 * consumes its view line by line: header, then the three fields in fixed order, then nothing more.
 * It stops at the first deviation with an error, and checks the role only once the whole form is
 * right.
 */
#include "build_info.h"

#include <algorithm>
#include <array>
#include <optional>

#include "installer_role.h"

namespace orvo {

std::string buildInfoText(const buildInfo& info) {
    return ORVO_BUILD_INFO_HEADER "\n" ORVO_BUILD_INFO_ROLE + info.role + "\n" ORVO_BUILD_INFO_RELEASE_ORIGIN +
           info.releaseOrigin + "\n" ORVO_BUILD_INFO_PINNED_KEY + info.pinnedKey + "\n";
}

Result<buildInfo> parseBuildInfo(std::string_view text) {
    // Cuts one line off the front of text, which is this function's own copy of the view. A last
    // line without a line feed counts as missing.
    const auto nextLine = [&text]() -> std::optional<std::string_view> {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        return line;
    };
    const auto header = nextLine();
    if (!header || *header != ORVO_BUILD_INFO_HEADER)
        return errorOf(errorKind::buildInfoHeader, {ORVO_BUILD_INFO_HEADER});

    buildInfo info;
    // The array order is the required line order, and each pointer says which member of info the
    // value fills.
    const std::array<std::pair<std::string_view, std::string*>, 3> fields = {{
        {ORVO_BUILD_INFO_ROLE, &info.role},
        {ORVO_BUILD_INFO_RELEASE_ORIGIN, &info.releaseOrigin},
        {ORVO_BUILD_INFO_PINNED_KEY, &info.pinnedKey},
    }};
    for (const auto& [key, target] : fields) {
        const auto line = nextLine();
        // Drops the "=" so that errors name the bare key, such as "role".
        const std::string name(key.substr(0, key.size() - 1));
        if (!line || !line->starts_with(key)) return errorOf(errorKind::buildInfoNoLine, {name});
        const std::string_view value = line->substr(key.size());
        // Bytes from 0x80 up fail whether char is signed or not. A carriage return fails as well,
        // so CRLF line ends are refused.
        if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < 0x7f; }))
            return errorOf(errorKind::buildInfoNotPrintable, {name});
        *target = std::string(value);
    }
    if (!text.empty()) return errorOf(errorKind::buildInfoTooLong);
    if (parseInstallerRole(info.role) == roleKind::unknown) return errorOf(errorKind::buildInfoUnknownRole);
    return info;
}

}  // namespace orvo
