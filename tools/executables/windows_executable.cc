/*
 * Reads the parts of a Windows executable that a release depends on: its resources, its version,
 * its certificate table and the bytes a signature covers. Parsing walks the headers once and
 * records offsets and sections; the other methods work from those. The image keeps a view of the
 * caller's bytes, so they must outlive it and every span taken from it. Offsets in the file are
 * checked against the available bytes before use, and a damaged structure is reported apart from
 * an absent one.
 */
#include "windows_executable.h"

#include <algorithm>

namespace orvo::tool {
namespace {

constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;
// The PE format allows at most 96 sections.
constexpr std::uint32_t kMaxSections = 96;

// Little-endian reads that give nothing rather than pass the end.
class reader {
public:
    explicit reader(std::span<const std::uint8_t> data) : data_(data) {}

    std::optional<std::uint16_t> u16(std::size_t at) const {
        if (!has(at, 2)) return std::nullopt;
        return static_cast<std::uint16_t>(data_[at] | data_[at + 1] << 8);
    }
    std::optional<std::uint32_t> u32(std::size_t at) const {
        if (!has(at, 4)) return std::nullopt;
        return static_cast<std::uint32_t>(data_[at]) | static_cast<std::uint32_t>(data_[at + 1]) << 8 |
               static_cast<std::uint32_t>(data_[at + 2]) << 16 | static_cast<std::uint32_t>(data_[at + 3]) << 24;
    }
    // `at` is compared first so that the subtraction cannot wrap; `at + size` could overflow for a
    // huge offset.
    bool has(std::size_t at, std::size_t size) const { return at <= data_.size() && data_.size() - at >= size; }

private:
    std::span<const std::uint8_t> data_;
};

// Rounds up to the next multiple of four: 5 becomes 8, and 8 stays 8.
constexpr std::size_t align4(std::size_t at) { return (at + 3) & ~std::size_t{3}; }

// Expects a code point below 0x110000 that is no surrogate, which utf16Text ensures. U+20AC takes
// the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A NUL-terminated UTF-16LE text that starts at `at` and ends before `end` (or at `end` when it
// has no NUL); gives the UTF-8 text and the offset after the NUL. A lone surrogate becomes U+FFFD.
std::pair<std::string, std::size_t> utf16Text(const reader& r, std::size_t at, std::size_t end) {
    std::string out;
    // A single odd byte before `end` is left unread. Past the reader's data a unit counts as 0 and
    // ends the text.
    while (at + 2 <= end) {
        const std::uint32_t unit = r.u16(at).value_or(0);
        at += 2;
        if (unit == 0) break;
        if (unit >= 0xD800 && unit < 0xDC00 && at + 2 <= end) {
            const std::uint32_t low = r.u16(at).value_or(0);
            // When the second unit is no low surrogate, `at` stays on it, so it is read again as a
            // character of its own.
            if (low >= 0xDC00 && low < 0xE000) {
                at += 2;
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                continue;
            }
        }
        appendUtf8(out, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
    return {out, at};
}

// One node of the version resource: a length, a value length, a type, a key, then its value
// and its children, each at a 32-bit boundary.
struct versionNode {
    std::string key;
    std::size_t valueAt = 0;
    std::size_t valueBytes = 0;
    std::size_t childrenAt = 0;
    std::size_t end = 0;
};

Result<versionNode> readVersionNode(const reader& r, std::size_t at, std::size_t limit) {
    const auto damaged = [] { return fail("the version resource is damaged"); };
    const auto length = r.u16(at);
    const auto valueLength = r.u16(at + 2);
    const auto type = r.u16(at + 4);
    // The length must cover its own three 16-bit fields, six bytes. This also makes loops over
    // sibling nodes move forward, and the limit keeps a child inside its parent.
    if (!length || !valueLength || !type || *length < 6 || at + *length > limit) return damaged();
    versionNode node;
    node.end = at + *length;
    auto [key, afterKey] = utf16Text(r, at + 6, node.end);
    node.key = std::move(key);
    // Aligning can step past the end of the last node. Clamping to `end` keeps the subtraction in
    // the next step from wrapping.
    node.valueAt = std::min(align4(afterKey), node.end);
    // A text value counts 16-bit units, a binary one bytes.
    node.valueBytes = std::min<std::size_t>(*type == 1 ? std::size_t{*valueLength} * 2 : *valueLength, node.end - node.valueAt);
    node.childrenAt = std::min(align4(node.valueAt + node.valueBytes), node.end);
    return node;
}

std::string versionNumbers(std::uint32_t high, std::uint32_t low) {
    return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." + std::to_string(low >> 16) + "." +
           std::to_string(low & 0xFFFF);
}

}  // namespace

Result<windowsExecutable> windowsExecutable::parse(std::span<const std::uint8_t> file) {
    const reader r(file);
    // The size check also guarantees that the four bytes at 0x3C, the offset of the PE header, can
    // be read.
    if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z') return fail("it has no MZ header");
    const std::uint32_t pe = r.u32(0x3C).value_or(0);
    // An offset outside the file reads as nothing, which does not equal the signature either, so
    // both cases end here.
    if (r.u32(pe) != 0x00004550u) return fail("it has no PE header");
    // The COFF header follows the four signature bytes and is 20 bytes long; the optional header
    // starts right behind it.
    const std::size_t coff = std::size_t{pe} + 4;
    const auto sectionCount = r.u16(coff + 2);
    const auto optionalSize = r.u16(coff + 16);
    const std::size_t optional = coff + 20;
    const auto magic = r.u16(optional);
    if (!sectionCount || !optionalSize || !magic) return fail("its PE header is cut short");
    // PE32+ (0x20B) and PE32 (0x10B) place the data directories differently.
    std::size_t directories = 0;
    if (*magic == 0x20B) {
        directories = optional + 112;
    } else if (*magic == 0x10B) {
        directories = optional + 96;
    } else {
        return fail("its optional header is of an unknown kind");
    }
    windowsExecutable image;
    image.file_ = file;
    // The number of directories is stored in the four bytes just before the first one.
    const auto directoryCount = r.u32(directories - 4);
    // The resource table is data directory 2.
    if (directoryCount && *directoryCount > 2 && directories + 24 <= optional + *optionalSize) {
        image.resourceRva_ = r.u32(directories + 16).value_or(0);
        image.resourceSize_ = r.u32(directories + 20).value_or(0);
    }
    // The checksum sits at the same place in both kinds; the certificate table is directory 4,
    // the only one that holds a file offset instead of an RVA.
    image.checksumAt_ = optional + 64;
    // digestedBytes cuts this field out without a further check, so it must lie inside the file.
    if (!r.has(image.checksumAt_, 4)) return fail("its PE header is cut short");
    if (directoryCount && *directoryCount > 4 && directories + 40 <= optional + *optionalSize &&
        r.has(directories + 32, 8)) {
        // Set only when the entry really exists. Without it certificateTable reports no table, and
        // digestedBytes has only the checksum to skip.
        image.certificateEntryAt_ = directories + 32;
        image.certificateOffset_ = r.u32(directories + 32).value_or(0);
        image.certificateSize_ = r.u32(directories + 36).value_or(0);
    }
    if (*sectionCount > kMaxSections) return fail("it claims more sections than the PE format allows");
    const std::size_t table = optional + *optionalSize;
    for (std::size_t i = 0; i < *sectionCount; ++i) {
        const std::size_t at = table + i * 40;
        if (!r.has(at, 40)) return fail("its section table is cut short");
        // The four reads can be dereferenced because the whole 40-byte section header was just
        // found to be in the file.
        image.sections_.push_back({*r.u32(at + 12), *r.u32(at + 8), *r.u32(at + 16), *r.u32(at + 20)});
    }
    return image;
}

// Turns an address in the loaded image into bytes of the file: with a section at 0x1000 stored at
// offset 0x400, address 0x1010 is offset 0x410. The whole range must lie in one section; a range
// that runs across two is not found.
std::optional<std::span<const std::uint8_t>> windowsExecutable::bytesAt(std::uint32_t rva, std::uint32_t size) const {
    for (const section& s : sections_) {
        if (rva < s.virtualAddress) continue;
        const std::uint64_t inSection = rva - s.virtualAddress;
        // Only bytes stored in the file count; the rest of a section is zeros made at load time.
        if (inSection > s.rawSize || s.rawSize - inSection < size) continue;
        // The sum is made in 64 bits, since two 32-bit values could wrap and point to the wrong
        // bytes.
        const std::uint64_t offset = s.rawOffset + inSection;
        if (offset > file_.size() || file_.size() - offset < size) return std::nullopt;
        return file_.subspan(static_cast<std::size_t>(offset), size);
    }
    return std::nullopt;
}

// Has three outcomes: an error for a damaged table, an empty optional when the resource is absent,
// or a view of its bytes.
Result<std::optional<std::span<const std::uint8_t>>> windowsExecutable::resource(std::uint32_t type, std::uint32_t id) const {
    using found = std::optional<std::span<const std::uint8_t>>;
    if (resourceRva_ == 0 || resourceSize_ == 0) return found{};
    const auto table = bytesAt(resourceRva_, resourceSize_);
    const auto damaged = [] { return fail("its resource table is damaged"); };
    if (!table) return damaged();
    // Directory offsets count from the start of the resource table, so the reader covers just that
    // block.
    const reader r(*table);

    // The entry of a directory with this numeric ID, or its first entry when `id` is empty.
    // Gives the entry's target, nothing when there is no such entry, or an error.
    const auto entry = [&r](std::uint32_t directory, std::optional<std::uint32_t> id) -> std::optional<std::optional<std::uint32_t>> {
        const auto named = r.u16(directory + 12);
        const auto numbered = r.u16(directory + 14);
        if (!named || !numbered) return std::nullopt;
        // Entries with a name come first and numbered ones after them, 8 bytes each behind a
        // 16-byte header. The count is summed as size_t, so two 16-bit values cannot wrap.
        for (std::size_t i = 0; i < std::size_t{*named} + *numbered; ++i) {
            const std::size_t at = directory + 16 + i * 8;
            const auto name = r.u32(at);
            const auto target = r.u32(at + 4);
            if (!name || !target) return std::nullopt;
            // The high bit marks an entry known by a name, whose remaining bits are an offset and
            // must not be taken for a numeric ID.
            if (!id || (!(*name & kHighBit) && *name == *id)) return std::optional<std::uint32_t>(*target);
        }
        // The type is spelled out so that the outer optional is set and the inner one empty; a
        // plain nullopt would mean damage.
        return std::optional<std::optional<std::uint32_t>>(std::optional<std::uint32_t>{});
    };

    // Type, then name, then language: the first two lead to subdirectories, the last to data.
    std::uint32_t directory = 0;
    for (const std::optional<std::uint32_t> wanted : {std::optional(type), std::optional(id)}) {
        const auto target = entry(directory, wanted);
        if (!target) return damaged();
        if (!*target) return found{};
        // The high bit of a target marks a subdirectory. Exactly three levels are walked, so
        // directories that point back to each other cannot cause an endless loop.
        if (!(**target & kHighBit)) return damaged();
        directory = **target & ~kHighBit;
    }
    // Takes the first language, whichever it is.
    const auto language = entry(directory, std::nullopt);
    if (!language) return damaged();
    if (!*language) return found{};
    if (**language & kHighBit) return damaged();
    const auto dataRva = r.u32(**language);
    const auto dataSize = r.u32(**language + 4);
    if (!dataRva || !dataSize) return damaged();
    // Unlike the directory offsets, the data's position is an address in the loaded image, so it
    // goes through bytesAt again.
    const auto data = bytesAt(*dataRva, *dataSize);
    if (!data) return fail("a resource lies outside the file");
    return found(*data);
}

Result<std::optional<std::span<const std::uint8_t>>> windowsExecutable::certificateTable() const {
    using found = std::optional<std::span<const std::uint8_t>>;
    if (!certificateEntryAt_ || certificateSize_ == 0) return found{};
    if (certificateOffset_ > file_.size() || file_.size() - certificateOffset_ < certificateSize_)
        return fail("its certificate table lies outside the file");
    // digestedBytes stops where the table starts, so bytes behind the table would be covered by no
    // digest.
    if (file_.size() - certificateOffset_ != certificateSize_)
        return fail("bytes follow its certificate table");
    // The table must not overlap the headers' fields that the digest leaves out.
    if (certificateOffset_ < *certificateEntryAt_ + 8) return fail("its certificate table overlaps its headers");
    return found(file_.subspan(certificateOffset_, certificateSize_));
}

std::vector<std::span<const std::uint8_t>> windowsExecutable::digestedBytes() const {
    // The fields must stand in ascending order, because the loop below only moves forward. The
    // checksum is at offset 64 of the optional header, the certificate entry at 128 or 144.
    std::vector<std::pair<std::size_t, std::size_t>> skipped = {{checksumAt_, 4}};
    if (certificateEntryAt_) skipped.emplace_back(*certificateEntryAt_, 8);
    std::size_t end = file_.size();
    // Only a usable table shortens the covered range; with a damaged one the bytes up to the end
    // of the file stay covered.
    if (const auto table = certificateTable(); table.ok() && *table) end = certificateOffset_;
    std::vector<std::span<const std::uint8_t>> covered;
    std::size_t at = 0;
    for (const auto& [offset, size] : skipped) {
        // parse() has checked that both fields lie within the headers, before any section.
        covered.push_back(file_.subspan(at, std::min(offset, end) - at));
        at = std::min(offset + size, end);
    }
    covered.push_back(file_.subspan(at, end - at));
    return covered;
}

Result<std::optional<versionResource>> windowsExecutable::version() const {
    const auto bytes = resource(kRtVersion, 1);
    if (!bytes.ok()) return bytes.error();
    if (!*bytes) return std::optional<versionResource>{};
    const reader r(**bytes);
    const auto root = readVersionNode(r, 0, (*bytes)->size());
    if (!root.ok()) return root.error();
    const auto signature = r.u32(root->valueAt);
    // The fixed part is 52 bytes long. Requiring all of it makes the dereferenced reads below, up
    // to offset 24, valid.
    if (root->key != "VS_VERSION_INFO" || root->valueBytes < 52 || signature != kFixedFileInfoSignature)
        return fail("the version resource has no fixed part");
    versionResource out;
    out.fileVersion = versionNumbers(*r.u32(root->valueAt + 8), *r.u32(root->valueAt + 12));
    out.productVersion = versionNumbers(*r.u32(root->valueAt + 16), *r.u32(root->valueAt + 20));

    for (std::size_t at = root->childrenAt; at < root->end;) {
        const auto child = readVersionNode(r, at, root->end);
        if (!child.ok()) return child.error();
        // The next sibling starts at a 32-bit boundary. This may lie past the parent's end, which
        // simply ends the loop.
        at = align4(child->end);
        if (child->key != "StringFileInfo") continue;
        // Its first string table; one per language, and these executables have one.
        if (child->childrenAt >= child->end) break;
        const auto table = readVersionNode(r, child->childrenAt, child->end);
        if (!table.ok()) return table.error();
        for (std::size_t s = table->childrenAt; s < table->end;) {
            const auto text = readVersionNode(r, s, table->end);
            if (!text.ok()) return text.error();
            s = align4(text->end);
            // The text is read up to its NUL or the node's end, not by its stated value length.
            // Repeated keys are all kept, in file order.
            out.strings.emplace_back(text->key, utf16Text(r, text->valueAt, text->end).first);
        }
        break;
    }
    return std::optional<versionResource>(std::move(out));
}

Result<buildInfo> readBuildInformation(std::span<const std::uint8_t> file, std::string_view name) {
    const std::string who(name);
    const auto image = windowsExecutable::parse(file);
    if (!image.ok()) return fail(who + " is not a Windows executable: " + image.error().message);
    // A missing block and a damaged resource table get different messages: the first is an
    // executable without build information, the second a broken file.
    const auto block = image->resource(kBuildInfoResourceType, kBuildInfoResourceId);
    if (!block.ok()) return fail(who + " is not a Windows executable: " + block.error().message);
    if (!*block)
        return fail(who + " carries no Orvo build information: it is not an orvo-setup.exe or orvo-updater.exe of this build");
    // The block is passed with its length, since nothing promises a NUL at its end.
    const auto info = parseBuildInfo(std::string_view(reinterpret_cast<const char*>((*block)->data()), (*block)->size()));
    if (!info.ok()) return fail(who + ": " + info.error().message);
    return *info;
}

}  // namespace orvo::tool
