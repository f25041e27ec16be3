#include "payload.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "base64.h"
#include "crypto.h"

namespace orvo {
namespace {

// Installers reach 1 GiB: big enough reads to keep hashing fast, small enough for the heap.
constexpr std::size_t kBufferSize = 256 * 1024;

// One byte past the signed size lets an overlong source show itself without being read further.
std::uint64_t readLimit(const signedRelease& release) {
    return release.size < 0 ? 0 : static_cast<std::uint64_t>(release.size) + 1;
}

// Lends `source`'s bytes from `buffer`, which must outlive the lender.
byteLender lendingFrom(const byteReader& source, std::vector<std::uint8_t>& buffer) {
    return [&source, &buffer](std::size_t most) -> Result<std::span<const std::uint8_t>> {
        auto got = source(std::span(buffer.data(), std::min(most, buffer.size())));
        if (!got.ok()) return got.error();
        return std::span<const std::uint8_t>(buffer.data(), *got);
    };
}

// Takes chunks from `source` until it ends or `limit` bytes have passed, handing each to `consume`.
Result<std::int64_t> drain(const byteLender& source, std::uint64_t limit, const byteWriter& consume) {
    std::uint64_t done = 0;
    while (done < limit) {
        // The source lends as much as it holds; the limit only keeps it from lending more.
        auto got = source(static_cast<std::size_t>(
            std::min<std::uint64_t>(std::numeric_limits<std::size_t>::max(), limit - done)));
        if (!got.ok()) return got.error();
        if (got->empty()) break;
        if (Status s = consume(*got); !s.ok()) return s.error();
        done += got->size();
    }
    return static_cast<std::int64_t>(done);
}

Result<std::int64_t> drain(const byteReader& source, std::uint64_t limit, const byteWriter& consume) {
    std::vector<std::uint8_t> buffer(kBufferSize);
    return drain(lendingFrom(source, buffer), limit, consume);
}

// A sink that feeds every chunk to `hash`.
template <class Hash>
byteWriter feeding(Hash& hash) {
    return [&hash](std::span<const std::uint8_t> chunk) {
        hash.update(chunk);
        return Status::success();
    };
}

std::int64_t wholePercent(std::int64_t n, std::int64_t total) {
    if (n >= total) return 100;
    // n * 100 overflows 64 bits for n above 2^63 / 100, long before n itself could; the wider
    // product keeps the division exact for any total.
    return static_cast<std::int64_t>(static_cast<__int128>(n) * 100 / total);
}

}  // namespace

Status checkPayload(const byteReader& source, const signedRelease& release) {
    crypto::Sha512 hash;
    auto length = drain(source, readLimit(release), feeding(hash));
    if (!length.ok()) return length.error();
    if (*length != release.size) return errorOf(errorKind::lengthMismatch);
    const crypto::Sha512Digest actual = hash.finish();
    auto expected = decodeFixed(release.sha512, actual.size());
    if (!expected.ok() || !crypto::constantTimeEqual(actual, *expected))
        return errorOf(errorKind::digestMismatch);
    return Status::success();
}

Result<std::string> sha256Hex(const byteReader& source) {
    crypto::Sha256 hash;
    auto length = drain(source, std::numeric_limits<std::uint64_t>::max(), feeding(hash));
    if (!length.ok()) return length.error();
    return crypto::hexLower(hash.finish());
}

namespace {

void countProgress(progressReader& reader, std::size_t got) {
    reader.n += static_cast<std::int64_t>(got);
    if (reader.total <= 0) return;
    const std::int64_t percent = wholePercent(reader.n, reader.total);
    if (percent == reader.previous) return;
    reader.previous = percent;
    if (reader.report) reader.report("Downloading Orvo Browser  \xC2\xB7  " + std::to_string(percent) + "%", percent);
}

}  // namespace

Result<std::size_t> progressRead(progressReader& reader, std::span<std::uint8_t> buffer) {
    auto got = reader.r(buffer);
    if (got.ok()) countProgress(reader, *got);
    return got;
}

Result<std::int64_t> copyInstaller(const byteReader& source, const byteWriter& sink, const signedRelease& release,
                                   const progressReport& report) {
    std::vector<std::uint8_t> buffer(kBufferSize);
    return copyInstaller(lendingFrom(source, buffer), sink, release, report);
}

Result<std::int64_t> copyInstaller(const byteLender& source, const byteWriter& sink, const signedRelease& release,
                                   const progressReport& report) {
    progressReader progress{nullptr, release.size, 0, 0, report};
    return drain(
        [&](std::size_t most) {
            auto got = source(most);
            if (got.ok()) countProgress(progress, got->size());
            return got;
        },
        readLimit(release), sink);
}

Status checkCopiedLength(std::int64_t copied, const signedRelease& release) {
    if (copied != release.size) return errorOf(errorKind::downloadIncomplete);
    return Status::success();
}

Status checkDeclaredLength(std::int64_t contentLength, const signedRelease& release) {
    if (contentLength >= 0 && contentLength != release.size) return errorOf(errorKind::declaredSizeDiffers);
    return Status::success();
}

bool isDriveLetterPath(std::string_view path) {
    return path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
           path[1] == ':' && path[2] == '\\';
}

std::string downloadStatus(std::string_view version) {
    return "Downloading Orvo " + std::string(version);
}

std::string_view expectedSelfDigest(const signedRelease& release, roleKind role) {
    return role == roleKind::updater ? release.updaterSha256 : release.setupSha256;
}

Status checkSelfDigest(std::string_view actualHex, const signedRelease& release, roleKind role) {
    if (actualHex != expectedSelfDigest(release, role))
        return errorOf(errorKind::notThePinnedBinary);
    return Status::success();
}

}  // namespace orvo
