// Proving the browser installer against the verified release, and copying it into the staging
// file with progress. Opening files, requesting the download, flushing and closing belong to the
// Windows layer, which hands the streams in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "installer_role.h"
#include "manifest.h"
#include "result.h"
#include "stream.h"

namespace orvo {

// Reads `source` from where it stands, at most release.size + 1 bytes, so an overlong stream is
// noticed without being read to its end. Accepts exactly release.size bytes whose SHA-512 is the
// digest that release.sha512 (canonical base64 of 64 bytes) encodes. A read error is returned
// unchanged; then a wrong length is "installer length mismatch", and an undecodable sha512 or a
// different digest is "installer SHA-512 verification failed".
Status checkPayload(const byteReader& source, const signedRelease& release);

// A read-through wrapper that reports the whole download percentage as it changes.
struct progressReader {
    byteReader r;
    std::int64_t total = 0;     // the bytes expected; no reports unless positive
    std::int64_t n = 0;         // the bytes read so far
    std::int64_t previous = 0;  // the last percentage reported; the first report is therefore 1 %
    progressReport report;      // may be empty
};

// Reads once from reader.r and adds the count to reader.n. When total > 0 and n * 100 / total
// (capped at 100) differs from previous, stores it and reports
// "Downloading Orvo Browser  ·  <percent>%" with that percent. The read's count or error is
// returned unchanged; an error reports nothing.
Result<std::size_t> progressRead(progressReader& reader, std::span<std::uint8_t> buffer);

// Copies `source` into `sink` through a limit of release.size + 1 bytes and a progressReader with
// total = release.size. Returns the bytes copied (release.size + 1 for an overlong source), or the
// first read or write error unchanged.
Result<std::int64_t> copyInstaller(const byteReader& source, const byteWriter& sink, const signedRelease& release,
                                   const progressReport& report);
// The same from a source that lends its chunks, which go to `sink` uncopied.
Result<std::int64_t> copyInstaller(const byteLender& source, const byteWriter& sink, const signedRelease& release,
                                   const progressReport& report);

// "installer download incomplete" unless exactly release.size bytes were copied.
Status checkCopiedLength(std::int64_t copied, const signedRelease& release);

// "download size differs from signed release" when a declared length (0 or more) is not
// release.size; an undeclared length (negative) is accepted.
Status checkDeclaredLength(std::int64_t contentLength, const signedRelease& release);

// "Downloading Orvo " + version, reported with 0 before a download starts.
std::string downloadStatus(std::string_view version);

// Whether a cached payload path may be opened at all: only "X:\..." (an ASCII drive letter, a
// colon and a backslash) qualifies. Opening a "\\host\share" path sends the user's credentials
// to that host, and "\\.\pipe\..." lets the pipe's server act as this user; the "\\?\" and
// "\\.\" forms reach devices and other namespaces. The drive's type is the Windows layer's part.
bool isDriveLetterPath(std::string_view path);

// updaterSha256 for the updater role, setupSha256 for the setup role and an unknown one.
std::string_view expectedSelfDigest(const signedRelease& release, roleKind role);

// Compares the running executable's SHA-256 (64 lowercase hex digits) with the role's pinned
// digest; any difference is "this installer/updater does not match the publisher's locked binary".
Status checkSelfDigest(std::string_view actualHex, const signedRelease& release, roleKind role);

// The SHA-256 of everything `source` delivers, as 64 lowercase hex digits; a read error unchanged.
Result<std::string> sha256Hex(const byteReader& source);

}  // namespace orvo
