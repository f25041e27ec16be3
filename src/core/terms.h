// The start-up proof that the embedded terms document and its metadata belong together and
// name the one revision this build accepts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace orvo {

// Compiled in apart from the metadata, which must agree with it.
inline constexpr std::string_view kAcceptedTermsRevision = "2026-12-02";

struct setupLegalCheck {
    std::string revision;        // as decoded from the metadata, empty when nothing was decoded
    std::string sha256;          // likewise
    std::optional<Error> error;  // none when document and metadata belong together
};

// Decodes `metadataJson` leniently: the top level must be an object (or null, which decodes
// nothing); members "revision" and "sha256" are found whatever their case, with U+017F and
// U+212A standing for "s" and "k"; the last of repeated members wins; a null value leaves the
// field empty; other members are ignored. Syntax errors, text that is not UTF-8 and a
// non-string value of either member give "the embedded installation terms metadata is
// invalid" (a non-string value still lets the other member decode). Then it requires the
// accepted revision byte for byte, a 64-character digest and at least 100 bytes of document
// once Unicode white space is trimmed ("the embedded installation terms are incomplete"), and
// finally that the digest equals the lowercase hex SHA-256 of the exact document bytes ("the
// embedded installation terms do not match their release digest"). The decoded revision and
// digest are returned whatever the outcome.
setupLegalCheck validateSetupLegal(std::string_view document, std::string_view metadataJson);

}  // namespace orvo
