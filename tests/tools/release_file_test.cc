/*
 * Writes release files in TOML to a temporary folder, reads them back with readReleaseFile and
 * checks the fields or the error message. The tests start from one complete text and edit it by
 * search and replace, so the wording and order of that text are part of each case. Relative paths
 * are expected to resolve against the folder of the release file, not the working directory.
 */
#include "release_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace orvo::tool {
namespace {

// Edits find their place by the first occurrence of a string here, so changing a line can break
// cases further down. The section order matters too: lines inserted before [code-signing] fall
// into [executables], and lines appended at the end fall into [publish]. The paths mix relative,
// parent-relative and absolute forms for the path test.
constexpr const char* kComplete = R"(version = "10.9.4"
valid-days = 14
installer = "Orvo-Browser-10.9.4-Setup.exe"
[executables]
setup = "builds/orvo-setup.exe"
updater = "/abs/orvo-updater.exe"
[code-signing]
certificate = "chain.pem"
pkcs11-module = "/usr/lib/softhsm/libsofthsm2.so"
token-label = "signing"
key-label = "publisher"
pin-file = "pin.txt"
timestamp-urls = ["http://a.example", "http://b.example"]
[manifest-key]
private-key = "release-key.pem"
[publish]
root = "../srv"
origin = "https://releases.example.com"
pinned-key = "MCowBQYDK2VwAyEA"
warm = ["https://edge.example"]
)";

struct releaseFileCase {
    const char* name;
    std::string from;  // replaced in kComplete ...
    std::string to;    // ... by this
    std::string error;  // empty: read
};

// Gives each test an empty folder named after the process ID, so test processes running at the
// same time do not share files. Tests in one process reuse the name, which works because TearDown
// removes the folder in between.
class ReleaseFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / ("release-file-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    Result<releaseFile> read(const std::string& text) {
        const std::string path = (folder_ / "release.toml").string();
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before it is read. Opening it again truncates the file, which lets a loop of cases reuse
        // the same path.
        std::ofstream(path) << text;
        return readReleaseFile(path);
    }

    std::filesystem::path folder_;
};

TEST_F(ReleaseFile, PathsAreTheFilesFolder) {
    const auto file = read(kComplete);
    ASSERT_TRUE(file.ok()) << file.error().message;
    EXPECT_EQ(file->version, "10.9.4");
    EXPECT_EQ(file->validDays, 14);
    EXPECT_FALSE(file->expiresAt);
    EXPECT_EQ(file->setupExe, (folder_ / "builds/orvo-setup.exe").string());
    EXPECT_EQ(file->updaterExe, "/abs/orvo-updater.exe");
    // The path must come back normalized: with the file in /tmp/x, "../srv" has to read /tmp/srv
    // and not /tmp/x/../srv.
    EXPECT_EQ(file->root, (folder_.parent_path() / "srv").string());
    EXPECT_EQ(file->codeSigningKey.pinFile, (folder_ / "pin.txt").string());
    EXPECT_EQ(file->codeSigningKey.tokenLabel, "signing");
    EXPECT_EQ(file->timestampUrls.size(), 2u);
    EXPECT_EQ(file->manifestKey.privateKey, (folder_ / "release-key.pem").string());
    EXPECT_TRUE(file->check.empty());
    EXPECT_EQ(file->origin, "https://releases.example.com");
    EXPECT_FALSE(file->changeExecutables);
    EXPECT_FALSE(file->signedCopies);
}

TEST_F(ReleaseFile, CheckTargetsAndExecutableChanges) {
    std::string text = kComplete;
    // 14 is the length of "[code-signing]", which is put back after the two new lines so that they
    // end up in [executables] and the section after them stays intact.
    text.replace(text.find("[code-signing]"), 14, "change = true\nsigned-copies = \"release-10.9.3\"\n[code-signing]");
    text += "check = [\"https://releases.example.com\", { url = \"https://releases.example.com\", connect = \"origin.internal:8443\" }]\n";
    const auto file = read(text);
    ASSERT_TRUE(file.ok()) << file.error().message;
    EXPECT_TRUE(file->changeExecutables);
    EXPECT_EQ(file->signedCopies, (folder_ / "release-10.9.3").string());
    ASSERT_EQ(file->check.size(), 2u);
    // A target given as plain text has no connect address; the table form carries one. Both forms
    // may stand in the same list.
    EXPECT_FALSE(file->check[0].connect);
    EXPECT_EQ(file->check[1].connect, "origin.internal:8443");
}

TEST_F(ReleaseFile, TableOfFaults) {
    const releaseFileCase cases[] = {
        {"expires-at instead of valid-days", "valid-days = 14", "expires-at = 1900000000", ""},
        {"a misspelt key", "valid-days", "valid-day", "release file \"valid-day\": unknown key"},
        {"an unknown key in a section", "[publish]", "[publish]\ncdn = 1", "[publish] \"cdn\": unknown key"},
        {"both validities", "valid-days = 14", "valid-days = 14\nexpires-at = 1", "valid-days and expires-at exclude each other"},
        {"a number as text", "valid-days = 14", "valid-days = \"14\"", "release file \"valid-days\": must be a whole number"},
        {"a negative number", "valid-days = 14", "valid-days = -1", "release file \"valid-days\": must be a whole number"},
        {"an empty text", "version = \"10.9.4\"", "version = \"\"", "release file \"version\": must be a text that is not empty"},
        {"a list of numbers", "warm = [\"https://edge.example\"]", "warm = [1]", "[publish] \"warm\": must be a list of texts"},
        {"a missing key", "root = \"../srv\"\n", "", "[publish] \"root\": missing"},
        {"a missing section", "[manifest-key]\nprivate-key = \"release-key.pem\"\n", "", "[manifest-key]: missing"},
        {"a section that is no table", "[executables]", "executables = 1\n[executables2]", "executables: must be a table"},
        {"two keys", "private-key = \"release-key.pem\"", "private-key = \"release-key.pem\"\npkcs11-module = \"m.so\"",
         "[manifest-key]: needs private-key, or pkcs11-module with token-label and key-label"},
        {"a token without its key label", "key-label = \"publisher\"\n", "", "[code-signing]: pkcs11-module needs token-label and key-label"},
        {"token options with a key file", "private-key = \"release-key.pem\"", "private-key = \"release-key.pem\"\nkey-label = \"x\"",
         "[manifest-key]: token-label, key-label and pin-file go with pkcs11-module, not with private-key"},
        {"no time-stamp authority", "timestamp-urls = [\"http://a.example\", \"http://b.example\"]", "",
         "[code-signing] \"timestamp-urls\": missing"},
        {"a path as version", "version = \"10.9.4\"", "version = \"../../x\"",
         "release file \"version\": \"../../x\" is not a release version"},
        {"a NUL in a path", "root = \"../srv\"", "root = \"../srv\\u0000-staging\"",
         "[publish] \"root\": \"../srv\\x00-staging\" holds a control character"},
        {"a line break in a list", "warm = [\"https://edge.example\"]", "warm = [\"https://edge.example\\n\"]",
         "[publish] \"warm\": \"https://edge.example\\n\" holds a control character"},
        {"no origin", "origin = \"https://releases.example.com\"\n", "", "[publish] \"origin\": missing"},
        {"an origin with a path", "origin = \"https://releases.example.com\"", "origin = \"https://releases.example.com/x\"",
         "[publish] \"origin\": \"https://releases.example.com/x\" is not an origin"},
        {"change as text", "[code-signing]", "change = \"yes\"\n[code-signing]", "[executables] \"change\": must be true or false"},
        {"a check target without its URL", "[publish]", "[publish]\ncheck = [{ connect = \"a:1\" }]",
         "[publish] \"check\": must be a list of URLs or of"},
        {"broken TOML", "version = \"10.9.4\"", "version = ", "release.toml\":1:"},
    };
    for (const releaseFileCase& c : cases) {
        std::string text = kComplete;
        const std::size_t at = text.find(c.from);
        // A search string that is no longer in the text must stop the test here, since replace()
        // would throw for a position of npos.
        ASSERT_NE(at, std::string::npos) << c.name;
        text.replace(at, c.from.size(), c.to);
        const auto file = read(text);
        if (c.error.empty()) {
            EXPECT_TRUE(file.ok()) << c.name << ": " << file.error().message;
        } else {
            ASSERT_FALSE(file.ok()) << c.name;
            // Looks for a part of the message, because the whole can include the file's path,
            // which changes with the process ID.
            EXPECT_NE(file.error().message.find(c.error), std::string::npos) << c.name << ": " << file.error().message;
        }
    }
}

}  // namespace
}  // namespace orvo::tool
