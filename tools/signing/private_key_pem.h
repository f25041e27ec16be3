// The publisher's private key on disk: an unencrypted PKCS#8 (RFC 5958, RFC 8410) Ed25519 key
// in PEM form, the layout general-purpose tools write and read, so a key made here can be
// inspected or backed up with them and a key made by them can sign here.
#pragma once

#include <string>
#include <string_view>

#include "crypto.h"
#include "result.h"

namespace orvo::tool {

std::string privateKeyPem(const crypto::Ed25519Seed& seed);

// Accepts exactly one "PRIVATE KEY" block holding the 48-byte Ed25519 PKCS#8 structure (LF or
// CRLF line ends). The error says what is wrong, without naming the file.
Result<crypto::Ed25519Seed> parsePrivateKeyPem(std::string_view text);

}  // namespace orvo::tool
