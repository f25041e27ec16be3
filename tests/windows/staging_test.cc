// The edges of staging the installer: what a cached payload must be to be reused, a staged path
// that is already taken, and a download that does not keep to the signed size. Against the
// release 10.9.0 that the test origin serves for this program (pipeline-releases.sh).
#include "staging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "standin_support.h"
#include "test_servers.h"
#include "test_support.h"
#include "utf.h"
#include "win_error.h"

namespace orvo::win {
namespace {

// Names the file in the origin's release folder, the installer in the release and the staged file
// alike.
constexpr char kInstallerName[] = "Orvo-Browser-10.9.0-Setup.exe";

TEST(Staging, CachedPayloadsDownloadsAndTheStagedPath) {
    ASSERT_FALSE(test::portOf(L"origin").empty()) << "the test origin is not running";
    const std::string bytes = test::readFileBytes(test::serverFolder(L"release") + L"\\" + wide(kInstallerName));
    // The size matters to the 99% case below: 1048575 of 1048576 bytes is 99.9999 percent, and the
    // status must still not say 100.
    ASSERT_EQ(bytes.size(), 1048576u);
    const signedRelease release = test::releaseOf(bytes, "10.9.0", kInstallerName);
    const auto size = static_cast<std::uintmax_t>(release.size);
    const Result<httpClient> opened = httpClient::open(roleKind::updater, httpClientSettings{test::originOf(L"origin")});
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    const httpClient& client = *opened;
    const std::string downloading = "Downloading Orvo 10.9.0";
    const std::string whole = "Downloading Orvo Browser  \xC2\xB7  100%";

    // What lies at the cached path before staging. With none, nothing is created and stage gets an
    // empty path.
    enum class cached { none, folder, oneByteShort, exact };
    const struct {
        const char* name;
        cached payload;
        std::string control;      // the origin's settings for the installer
        bool stagedPathTaken;
        std::string want;         // "ok" or the message
        // A taken path keeps its 5 bytes, the length of "taken". With 10 extra bytes on offer, the
        // file ends one byte past the signed size: enough to show the excess, without the rest.
        std::uintmax_t staged;    // the staged file's size afterwards
        bool downloaded;
        std::string lastStatus;
    } cases[] = {
        {"the cached payload is the release", cached::exact, "", false, "ok", size, false, whole},
        {"the cached payload is a folder", cached::folder, "", false, "ok", size, true, whole},
        {"the cached payload is one byte short", cached::oneByteShort, "", false, "ok", size, true, whole},
        {"the staged path is taken", cached::none, "", true, systemMessage(ERROR_FILE_EXISTS), 5, true, downloading},
        {"no declared length and more than the signed size", cached::none, R"({"declare": "none", "extra": 10})",
         false, "installer download incomplete", size + 1, true, whole},
        {"the connection closes one byte early", cached::none, R"({"declare": "close", "trim": 1})", false,
         "installer download incomplete", size - 1, true, "Downloading Orvo Browser  \xC2\xB7  99%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so the file staged by one does not occupy the path of the
        // next.
        test::temporaryFolder folder;
        const std::wstring staged = folder.join(wide(kInstallerName));
        if (c.stagedPathTaken) test::writeFileBytes(staged, "taken");
        const std::wstring cachedPath = folder.join(L"cached.exe");
        if (c.payload == cached::folder) {
            ASSERT_TRUE(CreateDirectoryW(cachedPath.c_str(), nullptr));
        }
        if (c.payload == cached::oneByteShort) test::writeFileBytes(cachedPath, bytes.substr(0, bytes.size() - 1));
        if (c.payload == cached::exact) test::writeFileBytes(cachedPath, bytes);
        // The settings are wrapped as {"files": {"declare": "none", "extra": 10}}; a case without
        // any sends an empty control, which replaces what the case before it had set.
        ASSERT_TRUE(test::setControl(c.control.empty() ? "" : R"({"files": )" + c.control + "}"));
        // Taken just before staging, so only requests made by this case are counted.
        const std::size_t mark = test::logOf(L"origin").size();
        std::vector<std::string> statuses;
        const progressSink progress{[&statuses](std::string_view status, std::int64_t) { statuses.emplace_back(status); },
                                    {}, {}};

        const Status outcome =
            stage(client, c.payload == cached::none ? std::string() : narrow(cachedPath), staged, release, progress);

        EXPECT_EQ(outcome.ok() ? "ok" : outcome.error().message, c.want);
        // Read after failures too: a download that fails leaves its partial file at the staged
        // path.
        EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(staged)), c.staged);
        EXPECT_EQ(test::entriesSince(L"origin", mark).size(), c.downloaded ? 1u : 0u);
        // The "Downloading Orvo 10.9.0" status must come first exactly when the origin is asked. A
        // reused payload skips it, yet still ends at 100%.
        EXPECT_EQ(!statuses.empty() && statuses.front() == downloading, c.downloaded);
        EXPECT_EQ(statuses.empty() ? "" : statuses.back(), c.lastStatus);
    }
    // The last case leaves the origin cutting its reply short; this keeps that from reaching later
    // tests.
    ASSERT_TRUE(test::setControl(""));
}

}  // namespace
}  // namespace orvo::win
