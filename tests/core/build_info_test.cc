/*
 * Checks the build information text against its parser: what buildInfoText writes must parse back
 * to an equal value, and a text that strays from the exact four-line form must be refused with a
 * particular message. The role names are also held against parseInstallerRole, so that the two
 * spellings of a role cannot drift apart.
 */
#include "build_info.h"

#include <gtest/gtest.h>

#include "installer_role.h"

namespace orvo {
namespace {

// The valid text from which the refusal cases are made by one small change each.
constexpr std::string_view kGood =
    "orvo-build-info-v1\nrole=updater\nreleaseOrigin=https://127.0.0.1:47443\n"
    "pinnedKey=MCowBQYDK2VwAyEAee4+76btJJa7RiMp3PDiQ6nCNl02j7cA/PjBCOHMLFk=\n";

TEST(BuildInfo, TextAndParserAgree) {
    const buildInfo info{"setup", "https://releases.example.com", "MCowBQYDK2VwAyEAee4+76btJJa7RiMp3PDiQ6nCNl02j7cA/PjBCOHMLFk="};
    const auto parsed = parseBuildInfo(buildInfoText(info));
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(*parsed, info);
    EXPECT_TRUE(parseBuildInfo(kGood).ok());
}

TEST(BuildInfo, RoleTextsAreTheInstallerRoles) {
    for (const roleKind role : {roleKind::setup, roleKind::updater}) EXPECT_EQ(parseInstallerRole(roleText(role)), role);
    EXPECT_EQ(parseBuildInfo(kGood).value().role, roleText(roleKind::updater));
    // The unknown role's text must not parse as a real role, and the match is case-sensitive.
    EXPECT_EQ(parseInstallerRole(roleText(roleKind::unknown)), roleKind::unknown);
    EXPECT_EQ(parseInstallerRole("Setup"), roleKind::unknown);
}

TEST(BuildInfo, RefusesAnythingButTheExactForm) {
    const std::string good(kGood);
    // Changes the first occurrence alone, so replacing "\n" by "\r\n" touches just the header line
    // and gives the header's message. The text sought must occur in kGood, or replace throws.
    const auto replaced = [&good](std::string_view from, std::string_view to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The message shows which check fires first. Without its final newline the pinnedKey line
    // counts as absent, and a single NUL after the last line already counts as more than four
    // lines.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "the build information does not start with \"orvo-build-info-v1\""},
        {replaced("v1\n", "v2\n"), "the build information does not start with \"orvo-build-info-v1\""},
        {replaced("\n", "\r\n"), "the build information does not start with \"orvo-build-info-v1\""},
        {good.substr(0, good.size() - 1), "the build information has no line pinnedKey"},
        {replaced("role=updater\n", ""), "the build information has no line role"},
        {replaced("role=updater", "role=Updater"), "the build information names an unknown role"},
        {replaced("releaseOrigin=https", "releaseOrigin= https"), "the build information's releaseOrigin is empty or not printable ASCII"},
        {replaced("pinnedKey=MCow", "pinnedKey=\x1b[2JMCow"), "the build information's pinnedKey is empty or not printable ASCII"},
        {replaced("releaseOrigin=https://127.0.0.1:47443", "releaseOrigin="), "the build information's releaseOrigin is empty or not printable ASCII"},
        {good + "extra=1\n", "the build information has more than its four lines"},
        {good + std::string(1, '\0'), "the build information has more than its four lines"},
    };
    for (const auto& c : cases) {
        const auto parsed = parseBuildInfo(c.text);
        ASSERT_FALSE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed.error().message, c.message) << c.text;
    }
}

}  // namespace
}  // namespace orvo
