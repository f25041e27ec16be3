#include "private_key_pem.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "base64.h"

namespace orvo::tool {
namespace {

constexpr std::string_view kBegin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kEnd = "-----END PRIVATE KEY-----";
constexpr std::size_t kLineLength = 64;

// SEQUENCE { INTEGER 0, SEQUENCE { OID 1.3.101.112 }, OCTET STRING { OCTET STRING (32) } }:
// everything of the structure but the seed, which follows it.
constexpr std::array<std::uint8_t, 16> kPkcs8Prefix = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                                      0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return out;
}

}  // namespace

std::string privateKeyPem(const crypto::Ed25519Seed& seed) {
    std::vector<std::uint8_t> der(kPkcs8Prefix.begin(), kPkcs8Prefix.end());
    der.insert(der.end(), seed.begin(), seed.end());
    const std::string body = encodeBase64(der);
    std::string pem(kBegin);
    pem += '\n';
    for (std::size_t at = 0; at < body.size(); at += kLineLength) {
        pem += body.substr(at, kLineLength);
        pem += '\n';
    }
    pem += kEnd;
    pem += '\n';
    return pem;
}

Result<crypto::Ed25519Seed> parsePrivateKeyPem(std::string_view text) {
    const std::vector<std::string_view> all = lines(text);
    if (all.empty() || all.front() != kBegin)
        return fail("not a PEM private key: the first line must be " + std::string(kBegin));
    const auto end = std::find(all.begin() + 1, all.end(), kEnd);
    if (end == all.end()) return fail("the PEM block does not end with " + std::string(kEnd));
    if (std::any_of(end + 1, all.end(), [](std::string_view line) { return !line.empty(); }))
        return fail("unexpected text after " + std::string(kEnd));
    std::string body;
    for (auto line = all.begin() + 1; line != end; ++line) body += *line;
    const auto der = decodeBase64(body);
    if (!der.ok()) return fail("the PEM body is not valid base64");
    if (der->size() != kPkcs8Prefix.size() + sizeof(crypto::Ed25519Seed) ||
        !std::equal(kPkcs8Prefix.begin(), kPkcs8Prefix.end(), der->begin()))
        return fail("not an unencrypted Ed25519 private key in PKCS#8 form");
    crypto::Ed25519Seed seed{};
    std::copy(der->begin() + kPkcs8Prefix.size(), der->end(), seed.begin());
    return seed;
}

}  // namespace orvo::tool
