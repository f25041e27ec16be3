// What a Windows executable carries in its resources, read from the file's bytes on any system:
// the PE headers, the section table and the resource tree, each offset checked against the
// file before it is followed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "build_info.h"
#include "result.h"

namespace orvo::tool {

// The version resource (VS_VERSIONINFO): the numeric versions of its fixed part and the texts of
// its first string table, in the order they are stored, converted to UTF-8.
struct versionResource {
    std::string fileVersion;     // "a.b.c.d"
    std::string productVersion;  // "a.b.c.d"
    std::vector<std::pair<std::string, std::string>> strings;
};

class windowsExecutable {
public:
    // Checks the DOS and PE headers and the section table. The error says what is missing.
    static Result<windowsExecutable> parse(std::span<const std::uint8_t> file);

    // The bytes of the resource of this type and numeric ID (the first language found), or
    // nothing when the executable has no such resource.
    Result<std::optional<std::span<const std::uint8_t>>> resource(std::uint32_t type, std::uint32_t id) const;

    // Parses the version resource (type RT_VERSION, ID 1); nothing when there is none.
    Result<std::optional<versionResource>> version() const;

    // The certificate table (the WIN_CERTIFICATE entries that carry an Authenticode signature),
    // or nothing for an unsigned file. A table that does not lie wholly within the file, or that
    // is followed by other bytes, is an error: Windows would not accept it either.
    Result<std::optional<std::span<const std::uint8_t>>> certificateTable() const;

    // The bytes an Authenticode image digest covers, in order: the whole file without the
    // checksum field, the certificate table's directory entry and the table itself. Signing
    // changes nothing else, so two files whose covered bytes are equal are the same build.
    std::vector<std::span<const std::uint8_t>> digestedBytes() const;

    std::size_t fileSize() const { return file_.size(); }

private:
    struct section {
        std::uint32_t virtualAddress = 0;
        std::uint32_t virtualSize = 0;
        std::uint32_t rawSize = 0;
        std::uint32_t rawOffset = 0;
    };
    std::span<const std::uint8_t> file_;
    std::vector<section> sections_;
    std::uint32_t resourceRva_ = 0;
    std::uint32_t resourceSize_ = 0;
    std::size_t checksumAt_ = 0;
    std::optional<std::size_t> certificateEntryAt_;  // absent when the header has no such entry
    std::uint32_t certificateOffset_ = 0;            // a file offset, not an RVA
    std::uint32_t certificateSize_ = 0;

    // The file's bytes behind [rva, rva + size), when one section holds all of them in the file.
    std::optional<std::span<const std::uint8_t>> bytesAt(std::uint32_t rva, std::uint32_t size) const;
};

// The build information block of an orvo-setup.exe or orvo-updater.exe, read from the file's
// bytes. Each message begins with `name` (the file, quoted) and says what the file lacks.
Result<buildInfo> readBuildInformation(std::span<const std::uint8_t> file, std::string_view name);

}  // namespace orvo::tool
