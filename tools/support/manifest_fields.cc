/*
 * Scans a manifest as plain "key: value" lines and, from the key ID and validity times found
 * there, words why the clients refused it. The refusal's kind picks which fields are read. A field
 * that is absent or malformed yields an empty detail, not an error.
 */
#include "manifest_fields.h"

#include <charconv>

#include "manifest.h"
#include "text.h"
#include "utc_text.h"

namespace orvo::tool {
namespace {

// The whole text must be a number: "12x" stops the parse early, and an empty, negative or
// overflowing one is refused too.
std::optional<std::int64_t> wholeNumber(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size() || value < 0) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> unverifiedField(std::string_view document, std::string_view key) {
    while (!document.empty()) {
        const std::size_t end = std::min(document.find('\n'), document.size());
        const std::string_view line = document.substr(0, end);
        // The last line may lack a newline; then end equals the size, and the clamp keeps
        // remove_prefix in range.
        document.remove_prefix(std::min(end + 1, document.size()));
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || line.substr(0, colon) != key) continue;
        return std::string(text::trimUnicodeSpace(line.substr(colon + 1)));
    }
    return std::nullopt;
}

std::string refusalDetail(const Error& refusal, std::string_view document, std::int64_t now,
                          std::string_view expectedKeyId) {
    // The same kind also covers a wrong protocol or file name; only a differing key ID is told.
    if (refusal.kind == errorKind::unknownProtocol) {
        const auto found = unverifiedField(document, "orvoUpdateKeyId");
        if (!found || *found == expectedKeyId) return {};
        return "key mismatch: expected key ID " + std::string(expectedKeyId) + " (the pinned key), found key ID " +
               text::escapeForMessage(*found) + " (the manifest's)";
    }
    if (refusal.kind != errorKind::signatureWindow) return {};
    const auto issuedAt = wholeNumber(unverifiedField(document, "orvoStableIssuedAt"));
    const auto expiresAt = wholeNumber(unverifiedField(document, "orvoStableExpiresAt"));
    if (!issuedAt || !expiresAt) return {};
    const std::string checked = " (checked at " + utcText(now) + ")";
    // The cases run in order, each relying on those before it having failed, so `now` must be the
    // time the refusal was decided at.
    if (*expiresAt <= now) return "the manifest expired at " + utcText(*expiresAt) + checked;
    if (*issuedAt - kIssuedAtTolerance > now)
        return "the manifest is not yet valid: it is issued at " + utcText(*issuedAt) + ", more than " +
               std::to_string(kIssuedAtTolerance) + " seconds ahead" + checked;
    // Reached only within the tolerance: now 1000, issued 1020, expires 1010.
    if (*expiresAt <= *issuedAt) return "the manifest expires at " + utcText(*expiresAt) + ", before it is issued";
    return "the manifest is valid from " + utcText(*issuedAt) + " to " + utcText(*expiresAt) + ", longer than " +
           std::to_string(kMaxValiditySpan / 86400) + " days";
}

}  // namespace orvo::tool
