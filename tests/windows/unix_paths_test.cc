// The C library's file functions that the crypto libraries call, as every program of the Win32
// layer links them.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "test_support.h"
#include "utf.h"

namespace orvo::win {
namespace {

// Under Wine a path that begins with '/' is the host's, and the test programs' folder is on Z:,
// the host's root: the same existing file is reachable both ways, so a refusal cannot be mistaken
// for a file that is simply not there.
TEST(UnixPaths, RefusedAsAbsentWhileOtherPathsPassThrough) {
    const std::wstring folder = test::testProgramFolder();
    if (folder.rfind(L"Z:\\", 0) != 0) GTEST_SKIP() << "the test programs are not on the host's root drive";
    std::string windows = narrow(folder + L"\\orvo_planted.dll");
    std::replace(windows.begin(), windows.end(), '\\', '/');
    const std::string unix = windows.substr(2);
    ASSERT_TRUE(test::fileExists(folder + L"\\orvo_planted.dll"));

    const struct {
        std::string path;
        bool opens;
    } cases[] = {{windows, true}, {unix, false}, {"/etc/gcrypt/hwf.deny", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Whether the call succeeded, and errno when it did not.
        const auto outcome = [](bool succeeded) { return std::pair{succeeded, succeeded ? 0 : errno}; };
        const std::pair expected{c.opens, c.opens ? 0 : ENOENT};

        FILE* file = std::fopen(c.path.c_str(), "rb");
        EXPECT_EQ(outcome(file != nullptr), expected) << "fopen";
        if (file) std::fclose(file);

        const int descriptor = open(c.path.c_str(), _O_RDONLY | _O_BINARY);
        EXPECT_EQ(outcome(descriptor >= 0), expected) << "open";
        if (descriptor >= 0) close(descriptor);

        EXPECT_EQ(outcome(access(c.path.c_str(), 0) == 0), expected) << "access";
    }
}

TEST(UnixPaths, CreatingOpenKeepsItsPermission) {
    test::temporaryFolder temporary;
    const std::wstring created = temporary.join(L"read-only");
    const int descriptor = open(narrow(created).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD);
    ASSERT_GE(descriptor, 0);
    close(descriptor);
    const DWORD attributes = GetFileAttributesW(created.c_str());
    EXPECT_NE(attributes & FILE_ATTRIBUTE_READONLY, 0u);
    SetFileAttributesW(created.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace orvo::win
