/*
 * Tests validateSetupLegal, which decodes a revision and a digest from JSON metadata and checks
 * them against the terms document. The first test uses the embedded pair, the second builds its
 * own documents and metadata to reach each error message. The decoded values are compared even
 * where an error is expected, because a refusal can still report what was read.
 */
#include "terms.h"

#include <gtest/gtest.h>

#include <cctype>

#include "crypto.h"
#include "embedded_terms.h"

namespace orvo {
namespace {

std::string digestOf(std::string_view document) { return crypto::hexLower(crypto::sha256(crypto::bytesOf(document))); }

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Inserts both values without JSON escaping, so callers must pass text free of quotes, backslashes
// and control characters.
std::string metadata(std::string_view revision, std::string_view sha256) {
    return "{\n  \"revision\": \"" + std::string(revision) + "\",\n  \"sha256\": \"" + std::string(sha256) + "\"\n}\n";
}

TEST(Terms, ShippedDocumentMatchesItsMetadata) {
    const setupLegalCheck check = validateSetupLegal(setupTermsDocument, setupTermsMetadataJSON);
    // The message is streamed only when the expectation fails, which is when an error exists to be
    // read.
    EXPECT_FALSE(check.error.has_value()) << check.error->message;
    EXPECT_EQ(check.revision, "2026-12-02");
    EXPECT_EQ(check.sha256, digestOf(setupTermsDocument));
}

constexpr std::string_view kInvalid = "the embedded installation terms metadata is invalid";
constexpr std::string_view kIncomplete = "the embedded installation terms are incomplete";
constexpr std::string_view kMismatch = "the embedded installation terms do not match their release digest";

TEST(Terms, ChecksMetadataAgainstDocument) {
    // Ideographic spaces (three bytes each) around the text: only Unicode-aware trimming leaves
    // the 99 bytes that are too short.
    const std::string pad = " \n\t\xE3\x80\x80";
    const std::string doc = pad + std::string(100, 'x') + "\n";
    // Trimming ASCII white space alone would stop at the ideographic spaces and leave 3 + 99 + 6 =
    // 108 bytes, enough to pass the minimum of 100.
    const std::string shortDoc = pad + std::string(99, 'x') + pad;
    // Taken over the untrimmed document: trimming serves only the length check, so removing the
    // final line feed must break the match.
    const std::string sha = digestOf(doc);
    const std::string rev = "2026-12-02";

    struct Case {
        const char* name;
        std::string document;
        std::string metadata;
        std::string revision;  // expected decoded values
        std::string sha256;
        std::string_view error;  // empty: none
    };
    // The digest of the 99-byte document is correct, so only its length can cause the refusal. A
    // 63-character digest is reported as incomplete, whereas one of full length with wrong
    // characters is a mismatch. A member of the wrong type leaves the other one decoded, but
    // trailing garbage discards both.
    const Case cases[] = {
        {"matching pair", doc, metadata(rev, sha), rev, sha, ""},
        {"other revision", doc, metadata("2026-12-03", sha), "2026-12-03", sha, kIncomplete},
        {"upper-case digest", doc, metadata(rev, upper(sha)), rev, upper(sha), kMismatch},
        {"non-hex digest", doc, metadata(rev, "g" + sha.substr(1)), rev, "g" + sha.substr(1), kMismatch},
        {"short digest", doc, metadata(rev, sha.substr(1)), rev, sha.substr(1), kIncomplete},
        {"final line feed removed", doc.substr(0, doc.size() - 1), metadata(rev, sha), rev, sha, kMismatch},
        {"99 bytes after trimming", shortDoc, metadata(rev, digestOf(shortDoc)), rev, digestOf(shortDoc), kIncomplete},
        {"extra members, other case",
         doc, R"({"Revision": "2026-12-02", "note": {"revision": [1]}, "SHA256": ")" + sha + "\", \"x\": 1}",
         rev, sha, ""},
        {"long s folds onto s", doc, "{\"revision\": \"" + rev + "\", \"\xC5\xBFha256\": \"" + sha + "\"}", rev, sha, ""},
        {"last repeated member wins", doc,
         R"({"revision": "2026-12-03", "REVISION": "2026-12-02", "sha256": ")" + sha + "\"}", rev, sha, ""},
        {"last repeated member wins, either way", doc,
         R"({"REVISION": "2026-12-02", "revision": "2026-12-03", "sha256": ")" + sha + "\"}", "2026-12-03", sha,
         kIncomplete},
        {"number revision", doc, R"({"revision": 20261202, "sha256": ")" + sha + "\"}", "", sha, kInvalid},
        {"object digest", doc, R"({"revision": "2026-12-02", "sha256": {}})", rev, "", kInvalid},
        {"null member leaves the field empty", doc, R"({"revision": null, "sha256": ")" + sha + "\"}", "", sha,
         kIncomplete},
        {"null top level decodes nothing", doc, "null", "", "", kIncomplete},
        {"array top level", doc, "[" + metadata(rev, sha) + "]", "", "", kInvalid},
        {"string top level", doc, "\"2026-12-02\"", "", "", kInvalid},
        {"trailing garbage decodes nothing", doc, metadata(rev, sha) + "x", "", "", kInvalid},
        {"empty metadata", doc, "", "", "", kInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const setupLegalCheck check = validateSetupLegal(c.document, c.metadata);
        EXPECT_EQ(check.revision, c.revision);
        EXPECT_EQ(check.sha256, c.sha256);
        // No error is turned into the empty text that the table uses for success.
        EXPECT_EQ(check.error ? check.error->message : "", c.error);
    }
}

}  // namespace
}  // namespace orvo
