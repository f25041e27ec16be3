// The small executables the tool's unit tests and fuzz target share (tests/fuzz/executable-corpus):
// "unsigned" is the setup role's build information in the smallest PE32+ the tool reads, built for
// https://127.0.0.1:47443; "rfc3161-nested" is it signed with an RFC 3161 timestamp and a second,
// nested signature; "countersignature" is it signed with the older timestamp form. All by the
// test PKI of tests/publishing/code-signing-pki.sh. "countersignature-nested-twice" holds that
// signature nested in itself twice over (tests/publishing/certificate_table.py nest ... 2).
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orvo::tool::testing {

inline std::vector<std::uint8_t> seed(const std::string& name) {
    std::ifstream in(std::string(ORVO_EXECUTABLE_SEEDS) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::uint32_t get32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

inline void put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
}

inline void put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
    std::memcpy(bytes.data() + at, &value, 2);
}

// Where a PE32+ file keeps what the tests change.
struct peLayout {
    std::size_t pe = 0;                // "PE\0\0"
    std::size_t optional = 0;          // the optional header
    std::size_t certificateEntry = 0;  // data directory 4: the table's file offset and size
};

inline peLayout layoutOf(const std::vector<std::uint8_t>& bytes) {
    peLayout layout;
    layout.pe = get32(bytes, 0x3C);
    layout.optional = layout.pe + 24;
    layout.certificateEntry = layout.optional + 112 + 4 * 8;
    return layout;
}

// The certificate table's bytes.
inline std::vector<std::uint8_t> certificateTableOf(const std::vector<std::uint8_t>& bytes) {
    const auto entry = layoutOf(bytes).certificateEntry;
    const auto offset = get32(bytes, entry);
    return {bytes.begin() + offset, bytes.begin() + offset + get32(bytes, entry + 4)};
}

}  // namespace orvo::tool::testing
