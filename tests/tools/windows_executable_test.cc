/*
 * Checks the reader of Windows executables against small seed files, intact and damaged. The first
 * test loads a seed, lets the case change its bytes, and compares the first error from reading the
 * build information, parsing the image or finding the certificate table. The second joins the
 * digested parts of an unsigned and a signed seed and expects the same bytes from both.
 */
#include "windows_executable.h"

#include <gtest/gtest.h>

#include <functional>

#include "executable_seeds.h"

namespace orvo::tool {
namespace {

using namespace testing;

struct imageCase {
    const char* name;
    const char* seed;
    // Edits the loaded copy in place and may change its length; the seed file itself stays as it
    // is.
    std::function<void(std::vector<std::uint8_t>&)> change;
    std::string error;  // of readBuildInformation, or of certificateTable when it reads
};

TEST(WindowsExecutable, TableOfDamagedFiles) {
    // The section count lies at pe + 6. A count of 97 breaks the format's limit of 96, while 40 is
    // allowed but needs 40 * 40 = 1600 bytes of table. Offsets 0x200 + 16 and 0x200 + 20 are the
    // ID and the offset of the resource tree's first entry, so these cases depend on the seed's
    // exact layout.
    const imageCase cases[] = {
        {"intact", "unsigned", [](auto&) {}, ""},
        {"intact and signed", "countersignature", [](auto&) {}, ""},
        {"no MZ", "unsigned", [](auto& b) { b[0] = 'X'; }, "\"f\" is not a Windows executable: it has no MZ header"},
        {"shorter than a DOS header", "unsigned", [](auto& b) { b.resize(0x3F); },
         "\"f\" is not a Windows executable: it has no MZ header"},
        {"PE header past the end", "unsigned", [](auto& b) { put32(b, 0x3C, 0xFFFFFFF0u); },
         "\"f\" is not a Windows executable: it has no PE header"},
        {"optional header of no known kind", "unsigned", [](auto& b) { put16(b, layoutOf(b).optional, 0x0107); },
         "\"f\" is not a Windows executable: its optional header is of an unknown kind"},
        {"97 sections", "unsigned", [](auto& b) { put16(b, layoutOf(b).pe + 6, 97); },
         "\"f\" is not a Windows executable: it claims more sections than the PE format allows"},
        {"section table cut short", "unsigned", [](auto& b) { put16(b, layoutOf(b).pe + 6, 40); },
         "\"f\" is not a Windows executable: its section table is cut short"},
        {"no build information block", "unsigned", [](auto& b) { put32(b, 0x200 + 16, 11); },
         "\"f\" carries no Orvo build information: it is not an orvo-setup.exe or orvo-updater.exe of this build"},
        {"resource tree pointing outside", "unsigned", [](auto& b) { put32(b, 0x200 + 20, 0x80000000u | 0x7FFF0000u); },
         "\"f\" is not a Windows executable: its resource table is damaged"},
        {"certificate table past the end", "countersignature",
         [](auto& b) { put32(b, layoutOf(b).certificateEntry + 4, get32(b, layoutOf(b).certificateEntry + 4) + 8); },
         "its certificate table lies outside the file"},
        {"bytes after the certificate table", "countersignature", [](auto& b) { b.push_back(0); },
         "bytes follow its certificate table"},
        {"certificate table over the headers", "countersignature",
         [](auto& b) {
             // The size is chosen so that the table ends exactly at the end of the file: in 4096
             // bytes, 64 + 4032 = 4096. That leaves the overlap as the fault to report, not a
             // table past the end or bytes after it.
             put32(b, layoutOf(b).certificateEntry, 0x40);
             put32(b, layoutOf(b).certificateEntry + 4, static_cast<std::uint32_t>(b.size() - 0x40));
         },
         "its certificate table overlaps its headers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = seed(c.seed);
        ASSERT_FALSE(bytes.empty());
        c.change(bytes);
        const auto info = readBuildInformation(bytes, "\"f\"");
        const auto image = windowsExecutable::parse(bytes);
        // A parse error is carried over into the table's result type, so the next line can treat
        // both failures alike.
        const auto table = image.ok() ? image->certificateTable() : Result<std::optional<std::span<const std::uint8_t>>>(image.error());
        const std::string error = !info.ok() ? info.error().message : !table.ok() ? table.error().message : "";
        EXPECT_EQ(error, c.error);
        if (c.error.empty()) {
            EXPECT_EQ(info->role, "setup");
            EXPECT_EQ(info->releaseOrigin, "https://127.0.0.1:47443");
        }
    }
}

// Signing changes the checksum, the directory entry and the table, and nothing the digest covers.
TEST(WindowsExecutable, DigestedBytesLeaveOutWhatSigningChanges) {
    const auto unsignedBytes = seed("unsigned");
    const auto signedBytes = seed("countersignature");
    // Joins the parts into one run of bytes, so the comparison does not depend on where each image
    // is split.
    const auto flatten = [](const windowsExecutable& image) {
        std::vector<std::uint8_t> all;
        for (const auto part : image.digestedBytes()) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    auto built = flatten(windowsExecutable::parse(unsignedBytes).value());
    const auto covered = flatten(windowsExecutable::parse(signedBytes).value());
    // Signing pads the file to eight bytes before the table.
    built.resize(covered.size(), 0);
    EXPECT_EQ(built, covered);
    // The + 1 turns "less than" into "at most": with 2048 signed bytes and a table of 512, up to
    // 1536 may be covered.
    EXPECT_LT(covered.size(), signedBytes.size() - certificateTableOf(signedBytes).size() + 1);
}

}  // namespace
}  // namespace orvo::tool
