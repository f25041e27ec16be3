/*
 * Runs the receipt writer against real temporary folders and compares the bytes, names and error
 * messages it leaves behind. The helpers build one acceptance that succeeds, and each refusal
 * changes a single input of it, so a failure points at that input. The first two tests cover
 * writing and replacing, the third covers content refused before any disk work, and the last two
 * cover failures of the file system itself.
 */
#include "receipt_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "test_support.h"
#include "win_error.h"

namespace orvo::win {
namespace {

using test::fileExists;
using test::readFileBytes;
using test::temporaryFolder;
using test::writeFileBytes;

// The revision and digest serve both as the accepted terms and as the terms being installed, and
// kExpectedReceipt repeats them as text. All three places have to change together.
constexpr char kRevision[] = "2026-12-02";
constexpr char kDigest[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";
// 2026-12-03T10:20:30Z and nine tenths of a second, which the receipt drops.
constexpr std::int64_t kAcceptedNanoseconds = 1796293230'900'000'000;

// Compared byte for byte, so key order, the two-space indent and the final newline all count.
constexpr char kExpectedReceipt[] =
    "{\n"
    "  \"schema\": 1,\n"
    "  \"termsRevision\": \"2026-12-02\",\n"
    "  \"termsSha256\": \"0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0\",\n"
    "  \"installedVersion\": \"10.9.0\",\n"
    "  \"acceptedAt\": \"2026-12-03T10:20:30Z\",\n"
    "  \"source\": \"Orvo GUI Setup 3\"\n"
    "}\n";

timeStamp at(std::int64_t unixNanoseconds) { return timeStamp{true, unixNanoseconds, false, 0}; }

// The baseline that passes every check. SecurityMode and InstallDir are filled in although no line
// of kExpectedReceipt shows them.
setupOptions acceptedOptions() {
    setupOptions options;
    options.TermsAccepted = true;
    options.TermsRevision = kRevision;
    options.TermsSHA256 = kDigest;
    options.AcceptedAt = at(kAcceptedNanoseconds);
    options.SecurityMode = "hardened";
    options.InstallDir = "C:\\Apps\\Orvo Browser";
    return options;
}

// Completion is fixed one second after kAcceptedNanoseconds, which makes 1796293231.9 seconds the
// latest acceptance time that can pass.
Status writeReceipt(const std::wstring& folder, std::string_view version = "10.9.0",
                    const setupOptions& options = acceptedOptions()) {
    return writeSetupAcceptanceReceipt(folder, kRevision, kDigest, version, options,
                                       at(kAcceptedNanoseconds + 1'000'000'000));
}

// Lists one level only and throws when the folder is missing. A set makes the comparison
// independent of the order the file system returns.
std::set<std::wstring> namesIn(const std::wstring& folder) {
    std::set<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(folder)))
        names.insert(entry.path().filename().wstring());
    return names;
}

TEST(ReceiptWriter, CreatesMissingFoldersAndWritesTheExactBytes) {
    temporaryFolder root;
    const std::wstring folder = root.join(L"Local App Data\\Norvatek\\Orvo");
    const Status written = writeReceipt(folder);
    ASSERT_TRUE(written.ok()) << written.error().message;
    EXPECT_EQ(readFileBytes(folder + L"\\installation-acceptance.json"), kExpectedReceipt);
    // A temporary file left after a successful write would appear here as a second name.
    EXPECT_EQ(namesIn(folder), std::set<std::wstring>{L"installation-acceptance.json"});
}

TEST(ReceiptWriter, ReplacesTheReceiptAndLeavesAForeignTemporaryFileAlone) {
    temporaryFolder folder;
    // The old content differs from the expected receipt, so equality below proves that it was
    // replaced.
    writeFileBytes(folder.join(L"installation-acceptance.json"), "{\"schema\": 0}\n");
    writeFileBytes(folder.join(L"acceptance-123.tmp"), "left by an interrupted run");

    const Status written = writeReceipt(folder.path());
    ASSERT_TRUE(written.ok()) << written.error().message;
    EXPECT_EQ(readFileBytes(folder.join(L"installation-acceptance.json")), kExpectedReceipt);
    EXPECT_EQ(readFileBytes(folder.join(L"acceptance-123.tmp")), "left by an interrupted run");
    EXPECT_EQ(namesIn(folder.path()),
              (std::set<std::wstring>{L"installation-acceptance.json", L"acceptance-123.tmp"}));
}

TEST(ReceiptWriter, RefusedContentTouchesNothingOnDisk) {
    setupOptions otherTerms = acceptedOptions();
    // The digest begins with 0, so this changes one digit and keeps the length and the hexadecimal
    // form.
    otherTerms.TermsSHA256[0] = 'e';
    setupOptions acceptedLater = acceptedOptions();
    // One nanosecond after completion. Both times fall within 10:20:31, so a comparison of whole
    // seconds would miss the difference.
    acceptedLater.AcceptedAt = at(kAcceptedNanoseconds + 1'000'000'001);
    const struct {
        const char* name;
        std::string_view version;
        setupOptions options;
        const char* message;
    } cases[] = {
        {"empty version", "", acceptedOptions(), "cannot record acceptance for an invalid installed version"},
        {"leading zero", "10.09.0", acceptedOptions(), "cannot record acceptance for an invalid installed version"},
        {"other terms", "10.9.0", otherTerms, "accept the Terms of Service and license terms before installing"},
        {"accepted after completion", "10.9.0", acceptedLater,
         "installation acceptance time is later than installation completion"},
    };
    temporaryFolder root;
    // Nothing creates this folder beforehand, so whatever is found there after a refusal came from
    // the writer.
    const std::wstring folder = root.join(L"Orvo");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Status written = writeReceipt(folder, c.version, c.options);
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error().message, c.message);
        EXPECT_FALSE(fileExists(folder));
    }
}

TEST(ReceiptWriter, AFailedRenameIsWrappedAndLeavesNoTemporaryFile) {
    temporaryFolder folder;
    // A folder in the receipt's place cannot be replaced by a file.
    ASSERT_TRUE(CreateDirectoryW(folder.join(L"installation-acceptance.json").c_str(), nullptr));
    const Status written = writeReceipt(folder.path());
    ASSERT_FALSE(written.ok());
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(written.error().message.rfind("save local installation receipt: ", 0), 0u) << written.error().message;
    // Something must follow the prefix, otherwise the cause of the failure would be lost.
    EXPECT_GT(written.error().message.size(), std::string("save local installation receipt: ").size());
    EXPECT_EQ(namesIn(folder.path()), std::set<std::wstring>{L"installation-acceptance.json"});
}

TEST(ReceiptWriter, AnUncreatableFolderGivesTheSystemErrorUnwrapped) {
    temporaryFolder root;
    // The parent name is taken by a file, so the folder below it cannot be created.
    writeFileBytes(root.join(L"Norvatek"), "a file where a folder belongs");
    const Status written = writeReceipt(root.join(L"Norvatek\\Orvo"));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message.find("save local installation receipt"), std::string::npos);
    // Compared through systemMessage because the wording of a system error can depend on the
    // language of Windows.
    EXPECT_EQ(written.error().message, systemMessage(ERROR_ALREADY_EXISTS));
}

}  // namespace
}  // namespace orvo::win
