// Which of the two programs this executable is, as every decision below the entry sees it. The
// build fixes the role as a text; the entry reads that text once, compares it exactly and hands
// this value down, so no decision here ever looks at the text itself.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvo {

enum class roleKind : std::uint8_t {
    setup,    // the public installer with its setup window
    updater,  // the windowless updater the installed browser starts
    unknown,  // any other build-time text: the pipeline refuses to run
};

// The one text of each role, as the build names it and the publisher's tools print it.
constexpr std::string_view roleText(roleKind role) {
    switch (role) {
    case roleKind::setup:
        return "setup";
    case roleKind::updater:
        return "updater";
    case roleKind::unknown:
        break;
    }
    return "unknown";
}

// "setup" and "updater", byte for byte; any other text (a capital letter, a blank) is unknown.
constexpr roleKind parseInstallerRole(std::string_view text) {
    for (const roleKind role : {roleKind::setup, roleKind::updater})
        if (text == roleText(role)) return role;
    return roleKind::unknown;
}

}  // namespace orvo
