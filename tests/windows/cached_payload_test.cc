// Which cached payload paths the updater opens at all: a path that leads off this machine or
// into a pipe must never be opened, since the open itself hands the other end this user's
// credentials or lets it act as this user.
#include <windows.h>

#include <gtest/gtest.h>

#include "staging.h"
#include "test_support.h"
#include "utf.h"

namespace orvo::win {
namespace {

using test::temporaryFolder;

TEST(CachedPayload, OpensOnlyFilesOnLocalDriveLetters) {
    temporaryFolder folder;
    const std::wstring file = folder.join(L"Orvo-Browser-10.9.0-Setup.exe");
    test::writeFileBytes(file, "installer");
    ASSERT_EQ(folder.path()[1], L':') << narrow(folder.path());

    EXPECT_TRUE(openCachedPayload(narrow(file)));
    const std::wstring refusedPaths[] = {L"\\\\?\\" + file, L"\\\\.\\" + file, L"\\\\localhost\\C$\\x.exe",
                                         L"relative.exe", file.substr(0, 2) + file.substr(3)};
    for (const std::wstring& refused : refusedPaths) {
        EXPECT_FALSE(openCachedPayload(narrow(refused))) << narrow(refused);
    }
}

TEST(CachedPayload, NeverConnectsToAPipe) {
    const std::wstring name = L"\\\\.\\pipe\\orvo-cached-payload-" + std::to_wstring(GetCurrentProcessId());
    // Non-blocking, so asking for a client below answers at once.
    const uniqueFile pipe(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 4096,
                                           4096, 0, nullptr));
    ASSERT_TRUE(pipe) << GetLastError();

    EXPECT_FALSE(openCachedPayload(narrow(name)));

    // Still listening: no client has ever opened it.
    EXPECT_FALSE(ConnectNamedPipe(pipe.get(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_LISTENING));
}

}  // namespace
}  // namespace orvo::win
