#include "receipt.h"

#include <cstdio>

#include "text.h"
#include "version.h"

namespace orvo {
namespace {

// Every value is a validated form that never needs escaping; escaping anyway keeps the file
// valid JSON should that ever change. Invalid UTF-8 is written as U+FFFD.
void appendJsonString(std::string& out, std::string_view value) {
    out += '"';
    for (std::size_t pos = 0; pos < value.size();) {
        std::size_t length = 0;
        // Works by whole code points: `length` is how many input bytes this one took, and the loop
        // moves on by it.
        const char32_t c = text::decodeUtf8(value, pos, length);
        pos += length;
        if (c == U'"' || c == U'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            text::appendUtf8(out, c);
        }
    }
    out += '"';
}

// `last` leaves out the comma, which JSON forbids before the closing brace; exactly the final call
// must pass true.
void appendMember(std::string& out, std::string_view key, std::string_view value, bool last) {
    out += "  ";
    appendJsonString(out, key);
    out += ": ";
    appendJsonString(out, value);
    out += last ? "\n" : ",\n";
}

}  // namespace

Result<std::string> encodeSetupAcceptanceReceipt(std::string_view termsRevision, std::string_view termsSha256,
                                                 std::string_view installedVersion, const setupOptions& options,
                                                 const timeStamp& completion) {
    const auto valid = validateSetupOptions(termsRevision, termsSha256, options);
    if (!valid) return valid.error();
    if (!versionParts(installedVersion)) return errorOf(errorKind::receiptInvalidVersion);
    if (laterThan(valid->AcceptedAt, completion))
        return errorOf(errorKind::receiptAcceptedLater);

    std::string out = "{\n  \"schema\": 1,\n";
    appendMember(out, "termsRevision", termsRevision, false);
    appendMember(out, "termsSha256", termsSha256, false);
    appendMember(out, "installedVersion", installedVersion, false);
    appendMember(out, "acceptedAt", rfc3339Utc(valid->AcceptedAt.unixNanoseconds), false);
    appendMember(out, "source", kReceiptSource, true);
    out += "}\n";
    return out;
}

}  // namespace orvo
