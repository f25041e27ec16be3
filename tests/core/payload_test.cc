/*
 * Checks how installer bytes are hashed, copied and compared with a signed release, using
 * in-memory sources in place of files and connections. fakeSource cuts its data into small pieces
 * and counts what it hands out, which shows how far a consumer reads; reportLog records the
 * progress calls. releaseOf derives size and digest from the same bytes, so a test breaks one
 * property at a time and expects that one message. The remaining tests cover progress arithmetic,
 * the digest chosen by role and the form of cache paths.
 */
#include "payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base64.h"
#include "crypto.h"

namespace orvo {
namespace {

std::string outcome(const Status& s) { return s.ok() ? "ok" : s.error().message; }

// The factor 131 is odd, so the low byte takes 256 different values before it repeats: 7, 138, 13
// and so on. A piece that is lost or out of place therefore changes the content.
std::vector<std::uint8_t> installerBytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return bytes;
}

// Size and digest describe exactly these bytes. The setup and updater digests are not set here, so
// tests that need them fill them in.
signedRelease releaseOf(const std::vector<std::uint8_t>& bytes) {
    signedRelease release;
    release.version = "10.9.0";
    release.path = "OrvoSetup-10.9.0.exe";
    release.size = static_cast<std::int64_t>(bytes.size());
    release.sha512 = encodeBase64(crypto::sha512(bytes));
    return release;
}

// Hands out `data` in pieces of at most `chunk` bytes, then endless filler when `endless`, and
// counts every byte it gives. A runaway consumer is stopped by an error instead of a hang.
struct fakeSource {
    std::vector<std::uint8_t> data;
    std::size_t chunk = SIZE_MAX;
    bool endless = false;
    // Serves both as the read position and as the count that tests inspect. With endless set it
    // can run past data.size().
    std::size_t handedOut = 0;

    // The returned reader holds a pointer to this object, so the source must outlive it and stay
    // where it is. A result of 0 marks the end of the data.
    byteReader reader() {
        return [this](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
            if (handedOut > 64 * 1024 * 1024) return fail("runaway read");
            // Compares first, because the unsigned difference would wrap round once filler has
            // been handed out.
            const std::size_t left = handedOut < data.size() ? data.size() - handedOut : 0;
            // The smallest limit wins: with 1000 bytes and chunk 7, a large buffer gets 7 bytes
            // per call and 6 in the last one.
            std::size_t n = std::min({buffer.size(), chunk, endless ? buffer.size() : left});
            for (std::size_t i = 0; i < n; ++i)
                buffer[i] = handedOut + i < data.size() ? data[handedOut + i] : 0xEE;
            handedOut += n;
            return n;
        };
    }

    // The same bytes lent from the source's own storage, as a response body lends its buffer.
    byteLender lender() {
        return [this](std::size_t most) -> Result<std::span<const std::uint8_t>> {
            std::span<const std::uint8_t> rest(data);
            // subspan with an offset beyond the end is undefined, so the position is capped at the
            // data size.
            rest = rest.subspan(std::min(handedOut, data.size()));
            const std::size_t n = std::min({most, chunk, rest.size()});
            // Counts bytes when they are lent, so asking for more than is needed would show in the
            // tests.
            handedOut += n;
            return rest.first(n);
        };
    }
};

TEST(CheckPayload, LengthThenDigest) {
    const auto bytes = installerBytes(1000);
    const signedRelease release = releaseOf(bytes);
    auto changed = bytes;
    // One flipped bit keeps the length, so the digest alone can tell the difference.
    changed[500] ^= 1;
    auto longer = bytes;
    longer.push_back(0);
    // The last character before "==" carries four padding bits; setting one keeps the lenient
    // decoding but is not the canonical text.
    std::string loose = release.sha512;
    // The character here is A, Q, g or w, since its low four bits are zero; adding 1 gives B, R, h
    // or x, which are base64 characters too.
    loose[loose.size() - 3] = static_cast<char>(loose[loose.size() - 3] + 1);
    const auto mismatch = "installer length mismatch", digest = "installer SHA-512 verification failed";

    const struct {
        std::vector<std::uint8_t> source;
        std::string sha512;
        const char* want;
    } cases[] = {
        {bytes, release.sha512, "ok"},
        {longer, release.sha512, mismatch},
        {{bytes.begin(), bytes.end() - 1}, release.sha512, mismatch},
        {{}, release.sha512, mismatch},
        {changed, release.sha512, digest},
        {bytes, loose, digest},
        {bytes, release.sha512 + "\n", digest},
        {bytes, releaseOf(changed).sha512, digest},
        {longer, "not base64", mismatch},
    };
    for (const auto& c : cases) {
        // Pieces of 7 bytes make the check gather the stream over many reads. The row with a
        // longer source and an unreadable digest shows that the length is judged first.
        fakeSource source{c.source, 7};
        signedRelease claimed = release;
        claimed.sha512 = c.sha512;
        EXPECT_EQ(outcome(checkPayload(source.reader(), claimed)), c.want)
            << c.source.size() << " bytes, sha512 " << c.sha512;
    }
}

TEST(CheckPayload, ReadsAtMostOneBytePastTheSize) {
    const auto bytes = installerBytes(300000);  // more than one internal buffer
    fakeSource source{bytes, SIZE_MAX, true};
    EXPECT_EQ(outcome(checkPayload(source.reader(), releaseOf(bytes))), "installer length mismatch");
    // One byte beyond the size is enough to tell a longer stream from an exact one, and endless
    // input must not be read further.
    EXPECT_EQ(source.handedOut, bytes.size() + 1);
}

TEST(CheckPayload, ReadErrorPassesUnchanged) {
    const auto bytes = installerBytes(10);
    int calls = 0;
    byteReader failing = [&calls](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
        // The first call succeeds with one byte, so the error arrives in the middle of the stream
        // and must not turn into a length mismatch.
        if (calls++ == 0) {
            buffer[0] = 1;
            return std::size_t{1};
        }
        return fail("The specified network name is no longer available.");
    };
    EXPECT_EQ(outcome(checkPayload(failing, releaseOf(bytes))), "The specified network name is no longer available.");
}

TEST(Sha256Hex, DigestsTheWholeStreamInAnyPiecesAndPassesReadErrors) {
    const auto bytes = installerBytes(300000);
    const std::string expected = crypto::hexLower(crypto::sha256(bytes));
    // The first chunk is larger than the stream, which leaves the limit to the consumer's buffer;
    // the second splits the stream into pieces of 7 bytes.
    for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{7}}) {
        fakeSource source{bytes, chunk};
        const auto digest = sha256Hex(source.reader());
        ASSERT_TRUE(digest.ok()) << digest.error().message;
        EXPECT_EQ(*digest, expected) << chunk;
    }
    fakeSource empty;
    // This is the well-known SHA-256 digest of empty input, so a stream without data is a valid
    // one here.
    EXPECT_EQ(sha256Hex(empty.reader()).value(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const byteReader failing = [](std::span<std::uint8_t>) -> Result<std::size_t> { return fail("read failed"); };
    EXPECT_EQ(sha256Hex(failing).error().message, "read failed");
}

struct reportLog {
    std::vector<std::pair<std::string, std::int64_t>> entries;
    progressReport callback() {
        // Stores the status as a string of its own, as the view need not outlive the call. The
        // callback refers to this log, which must outlive it.
        return [this](std::string_view status, std::int64_t percent) { entries.emplace_back(status, percent); };
    }
};

// A reader that returns the scripted counts one call after another.
byteReader scriptedReads(std::vector<std::size_t> counts) {
    // mutable lets the lambda advance next between calls. at() throws if the consumer reads more
    // often than scripted.
    return [counts = std::move(counts), next = std::size_t{0}](std::span<std::uint8_t>) mutable -> Result<std::size_t> {
        return counts.at(next++);
    };
}

TEST(ProgressReader, ReportsEachWholePercentChangeOnce) {
    reportLog log;
    // The numbers are the total, the count read so far and the last percentage. The scripted reads
    // bring the count to 5, 10, 10, 1000 and 1001.
    progressReader reader{scriptedReads({5, 5, 0, 990, 1}), 1000, 0, 0, log.callback()};
    std::uint8_t buffer[1000];
    const std::vector<std::pair<std::string, std::int64_t>> one = {
        {"Downloading Orvo Browser  \xC2\xB7  1%", 1}};

    EXPECT_EQ(*progressRead(reader, buffer), 5u);
    EXPECT_TRUE(log.entries.empty());  // 0 % is never reported
    // 10 of 1000 bytes is the first whole percent.
    EXPECT_EQ(*progressRead(reader, buffer), 5u);
    EXPECT_EQ(log.entries, one);
    // A read of 0 bytes leaves the percentage at 1, so no second report follows.
    EXPECT_EQ(*progressRead(reader, buffer), 0u);
    EXPECT_EQ(log.entries, one);
    EXPECT_EQ(*progressRead(reader, buffer), 990u);
    EXPECT_EQ(*progressRead(reader, buffer), 1u);  // past the total: capped, so no new report
    auto both = one;
    both.emplace_back("Downloading Orvo Browser  \xC2\xB7  100%", 100);
    EXPECT_EQ(log.entries, both);
    // The count itself is not capped; the limit of 100 applies to the reported percentage.
    EXPECT_EQ(reader.n, 1001);
}

TEST(ProgressReader, LargeCountsAndNoTotal) {
    reportLog log;
    std::uint8_t buffer[1];
    // n * 100 would not fit in 64 bits here.
    progressReader huge{scriptedReads({1}), 4'000'000'000'000'000'000, 2'999'999'999'999'999'999, 0, log.callback()};
    ASSERT_TRUE(progressRead(huge, buffer).ok());
    ASSERT_EQ(log.entries.size(), 1u);
    // The read brings the count to 3 × 10^18 of 4 × 10^18, which is 75 percent.
    EXPECT_EQ(log.entries[0].second, 75);

    progressReader unknown{scriptedReads({1}), 0, 0, 0, log.callback()};
    ASSERT_TRUE(progressRead(unknown, buffer).ok());
    // With a total of 0 there is no percentage to compute, so the log keeps its single entry.
    EXPECT_EQ(log.entries.size(), 1u);
}

TEST(CopyInstaller, CopiesThroughTheLimit) {
    const auto bytes = installerBytes(1000);
    const signedRelease release = releaseOf(bytes);
    auto extended = bytes;
    // Ten extra bytes, of which the copy may take one: 1001 copied bytes are enough for
    // checkCopiedLength to see that the source is too long.
    extended.resize(bytes.size() + 10, 0xEE);
    const struct {
        std::vector<std::uint8_t> source;
        std::int64_t copied;
        const char* lengthCheck;
    } cases[] = {
        {bytes, 1000, "ok"},
        {extended, 1001, "installer download incomplete"},
        {{bytes.begin(), bytes.end() - 1}, 999, "installer download incomplete"},
    };
    // Runs each case through both overloads, which must agree on the bytes, the count and the
    // reports.
    for (const auto& c : cases) for (const bool lent : {false, true}) {
        SCOPED_TRACE(lent ? "lent chunks" : "read chunks");
        fakeSource source{c.source, 64};
        std::vector<std::uint8_t> written;
        byteWriter sink = [&written](std::span<const std::uint8_t> chunk) {
            written.insert(written.end(), chunk.begin(), chunk.end());
            return Status::success();
        };
        reportLog log;
        auto copied = lent ? copyInstaller(source.lender(), sink, release, log.callback())
                           : copyInstaller(source.reader(), sink, release, log.callback());
        ASSERT_TRUE(copied.ok());
        EXPECT_EQ(*copied, c.copied);
        EXPECT_EQ(outcome(checkCopiedLength(*copied, release)), c.lengthCheck);
        EXPECT_TRUE(std::equal(written.begin(), written.end(), c.source.begin(), c.source.begin() + c.copied));
        EXPECT_EQ(static_cast<std::int64_t>(written.size()), c.copied);
        // Nothing may be taken from the source beyond what was written, for read and lent chunks
        // alike.
        EXPECT_EQ(source.handedOut, static_cast<std::size_t>(c.copied));
        ASSERT_FALSE(log.entries.empty());
        EXPECT_EQ(log.entries.front().second, 6);  // 64 of 1000 bytes
        // 999 of 1000 bytes rounds down to 99, and 1001 is capped at 100.
        EXPECT_EQ(log.entries.back().second, c.copied >= 1000 ? 100 : 99);
    }
}

TEST(CopyInstaller, ReadAndWriteErrorsPassUnchanged) {
    const auto bytes = installerBytes(100);
    fakeSource source{bytes};
    byteWriter full = [](std::span<const std::uint8_t>) -> Status { return fail("There is not enough space on the disk."); };
    auto copied = copyInstaller(source.reader(), full, releaseOf(bytes), nullptr);
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error().message, "There is not enough space on the disk.");

    // Accepts whatever it is given, so an error in the next two copies can come from the source
    // alone.
    const byteWriter ignore = [](std::span<const std::uint8_t>) { return Status::success(); };
    byteReader broken = [](std::span<std::uint8_t>) -> Result<std::size_t> { return fail("connection reset"); };
    copied = copyInstaller(broken, ignore, releaseOf(bytes), nullptr);
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error().message, "connection reset");
    byteLender brokenLender = [](std::size_t) -> Result<std::span<const std::uint8_t>> { return fail("connection reset"); };
    copied = copyInstaller(brokenLender, ignore, releaseOf(bytes), nullptr);
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error().message, "connection reset");
}

TEST(CopyInstaller, DeclaredLength) {
    signedRelease release;
    release.size = 1000;
    // A declared length of -1 passes as unknown, while 0 is a real length and has to equal the
    // signed size.
    for (auto [declared, want] : {std::pair<std::int64_t, const char*>{-1, "ok"}, {1000, "ok"},
                                  {1001, "download size differs from signed release"},
                                  {0, "download size differs from signed release"}})
        EXPECT_EQ(outcome(checkDeclaredLength(declared, release)), want) << declared;
}

TEST(SelfCheck, ComparesWithTheRolesDigest) {
    signedRelease release;
    release.setupSha256 = std::string(64, 'a');
    release.updaterSha256 = std::string(64, 'b');
    const char* mismatch = "this installer/updater does not match the publisher's locked binary";
    const struct {
        std::string actual;
        roleKind role;
        const char* want;
    } cases[] = {
        {release.updaterSha256, roleKind::updater, "ok"}, {release.setupSha256, roleKind::updater, mismatch},
        {release.setupSha256, roleKind::setup, "ok"},     {release.updaterSha256, roleKind::setup, mismatch},
        {release.setupSha256, roleKind::unknown, "ok"},   {std::string(64, 'A'), roleKind::setup, mismatch},
        {std::string(63, 'a'), roleKind::setup, mismatch},
    };
    // The rows require an exact, case-sensitive match with the digest of the given role; a digest
    // of the other role fails. The unknown role passes in its row.
    for (const auto& c : cases)
        EXPECT_EQ(outcome(checkSelfDigest(c.actual, release, c.role)), c.want)
            << static_cast<int>(c.role) << " " << c.actual;
}

TEST(CachedPayload, OnlyDriveLetterPathsMayBeOpened) {
    const struct {
        const char* path;
        bool usable;
    } cases[] = {
        {"C:\\Users\\Me\\AppData\\Local\\Orvo\\Orvo-Browser-10.9.0-Setup.exe", true},
        {"z:\\cache\\x.exe", true},
        {"\\\\host\\share\\x.exe", false},
        {"//host/share/x.exe", false},
        {"\\\\.\\pipe\\orvo", false},
        {"\\\\?\\C:\\x.exe", false},
        {"\\\\?\\UNC\\host\\share\\x.exe", false},
        {"\\??\\C:\\x.exe", false},
        {"C:x.exe", false},
        {"C:/x.exe", false},
        {"\\x.exe", false},
        {"x.exe", false},
        {"1:\\x.exe", false},
        {"", false},
    };
    // Accepted paths begin with a letter, a colon and a backslash. "C:x.exe" is relative to the
    // drive's current directory, and share, pipe and "\\?\" paths begin with a backslash, so those
    // are refused.
    for (const auto& c : cases) EXPECT_EQ(isDriveLetterPath(c.path), c.usable) << c.path;
}

}  // namespace
}  // namespace orvo
