// What a manifest says about itself before any check: for explaining a refusal to the publisher,
// and for comparing with the manifest already served, which may have expired long ago. Nothing
// read here is trusted for anything else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace orvo::tool {

// The value of the first line "key: value", trimmed as the clients trim it; nullopt when there
// is no such line.
std::optional<std::string> unverifiedField(std::string_view document, std::string_view key);

// A sentence that completes the clients' refusal for the publisher, or empty when it has
// nothing to add: on a key mismatch the key IDs expected (the pinned key's) and found (the
// manifest's); on a validity refusal whether the manifest has expired or is not yet valid, and
// since or until when, at the time `now` that was checked.
std::string refusalDetail(const Error& refusal, std::string_view document, std::int64_t now,
                          std::string_view expectedKeyId);

}  // namespace orvo::tool
