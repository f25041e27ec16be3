/*
 * Tests which names count as run folders, which may be opened at all, and how a counted budget
 * runs out. The name table checks both predicates on the same strings, because a name can be
 * openable without being a run folder; none of its rows has the reverse.
 */
#include "staging_rules.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(StagingRules, OnlyNamesOfTheRunFolderFormAreSwept) {
    // A run folder is lower-case "release-" plus ASCII digits. The largest unsigned 64-bit number
    // still passes, while the 21-digit one does not.
    const struct {
        const wchar_t* name;
        bool runFolder;
        bool openable;
    } cases[] = {
        {L"release-0", true, true},
        {L"release-18446744073709551615", true, true},
        {L"release-123456789012345678901", false, true},
        {L"release-", false, true},
        {L"release-9.", false, false},
        {L"release-9 ", false, false},
        {L"release-9..", false, false},
        {L"Release-7", false, true},
        {L"RELEASE-7", false, true},
        {L"release-7a", false, true},
        {L"release-+7", false, true},
        {L"release-\x0667", false, true},  // an Arabic-Indic digit
        {L"RELEAS~1", false, true},
        {L"Orvo-Browser-10.9.0-Setup.exe:Zone.Identifier", false, true},
        {L"a\\b", false, false},
        {L"a/b", false, false},
        {L"tab\there", false, false},
        {L".", false, false},
        {L"..", false, false},
        {L"", false, false},
        {L"Orvo-Browser-10.9.0-Setup.exe", false, true},
        {L".hidden", false, true},
    };
    for (const auto& c : cases) {
        // PrintToString escapes control characters, so names such as the one with a tab stay
        // readable.
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        EXPECT_EQ(isRunFolderName(c.name), c.runFolder);
        EXPECT_EQ(isOpenableName(c.name), c.openable);
    }
}

TEST(StagingRules, BudgetStopsAtItsCount) {
    entryBudget budget(2);
    EXPECT_FALSE(budget.spent());
    EXPECT_TRUE(budget.take());
    EXPECT_TRUE(budget.take());
    EXPECT_TRUE(budget.spent());
    // A refused take leaves the budget spent; it must not wrap round and allow more.
    EXPECT_FALSE(budget.take());
    EXPECT_TRUE(budget.spent());

    entryBudget unlimited = entryBudget::unlimited();
    for (int i = 0; i < 100000; ++i) ASSERT_TRUE(unlimited.take());
    EXPECT_FALSE(unlimited.spent());
}

}  // namespace
}  // namespace orvo
