#include "binding.h"

#include <gtest/gtest.h>

#include "procedures.h"
#include "test_support.h"
#include "utf.h"

namespace orvo::win {
namespace {

TEST(Binding, ResolvesOnFirstCallFromSystem32) {
    EXPECT_TRUE(api::MessageBoxW.available());
    EXPECT_TRUE(api::InitCommonControlsEx.available());
    // Without a display the error box returns at once; the call goes through the binding.
    EXPECT_NE(api::GetSystemMetrics(SM_CXSCREEN), -12345);
}

TEST(Binding, MissingProcedureFailsLikeACall) {
    constinit static boundProcedure<BOOL(int)> missing{L"user32.dll", "OrvoNoSuchProcedure"};
    SetLastError(0);
    EXPECT_EQ(missing(1), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
}

TEST(Binding, NeverLoadsALibraryPlantedBesideTheProgram) {
    // The planted library sits in the test programs' folder, which an ordinary search would
    // look at first.
    const std::wstring planted = test::testProgramFolder() + L"\\orvo_planted.dll";
    ASSERT_TRUE(test::fileExists(planted));
    EXPECT_EQ(systemLibrary(L"orvo_planted.dll"), nullptr);
    HMODULE ordinary = LoadLibraryW(L"orvo_planted.dll");
    EXPECT_NE(ordinary, nullptr);
    if (ordinary) FreeLibrary(ordinary);
}

TEST(Utf, ConvertsForWindowsCalls) {
    EXPECT_STREQ(utf("").get(), L"");
    EXPECT_STREQ(utf("Orvo \xC3\xA9").get(), L"Orvo \u00e9");
    EXPECT_EQ(utf(std::string_view("a\0b", 3)).get(), nullptr);
}

}  // namespace
}  // namespace orvo::win
