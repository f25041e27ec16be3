#include "terms.h"

#include <nlohmann/json.hpp>

#include "case_fold.h"
#include "crypto.h"
#include "text.h"

namespace orvo {
namespace {

constexpr std::size_t kDigestLength = 64;
constexpr std::size_t kMinTrimmedDocumentBytes = 100;

// Member names match under simple case folding, as every name a user or a file gives does.
bool nameMatches(std::string_view name, std::string_view lowerAscii) { return equalFold(name, lowerAscii); }

// Reads the members in document order, which is what makes the last of repeated (or
// differently cased) names win; a decoded tree would have lost that order.
class metadataReader {
public:
    using json = nlohmann::json;

    std::string revision;
    std::string sha256;
    bool wrongType = false;

    bool null() { return scalar(nullptr, true); }
    bool boolean(bool) { return scalar(nullptr, false); }
    bool number_integer(json::number_integer_t) { return scalar(nullptr, false); }
    bool number_unsigned(json::number_unsigned_t) { return scalar(nullptr, false); }
    bool number_float(json::number_float_t, const json::string_t&) { return scalar(nullptr, false); }
    bool string(json::string_t& value) { return scalar(&value, false); }
    bool binary(json::binary_t&) { return scalar(nullptr, false); }

    bool start_object(std::size_t) {
        if (depth_ > 0) container();
        ++depth_;
        return true;
    }
    bool start_array(std::size_t) {
        if (depth_ == 0) wrongType = true;
        else container();
        ++depth_;
        return true;
    }
    bool end_object() { --depth_; return true; }
    bool end_array() { --depth_; return true; }

    bool key(json::string_t& name) {
        if (depth_ != 1) return true;  // names at depth 1 exist only in a top-level object
        if (nameMatches(name, "revision")) target_ = &revision;
        else if (nameMatches(name, "sha256")) target_ = &sha256;
        else target_ = nullptr;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // A value at the top level or directly in the top-level object; anything deeper is part of
    // an ignored member.
    bool scalar(const json::string_t* text, bool isNull) {
        if (depth_ == 0) {
            if (!isNull) wrongType = true;
        } else if (depth_ == 1 && target_) {
            if (text) *target_ = *text;
            else if (!isNull) wrongType = true;
            target_ = nullptr;
        }
        return true;
    }
    void container() {
        if (depth_ == 1 && target_) wrongType = true;
        target_ = nullptr;
    }

    int depth_ = 0;
    std::string* target_ = nullptr;
};

}  // namespace

setupLegalCheck validateSetupLegal(std::string_view document, std::string_view metadataJson) {
    setupLegalCheck check;
    metadataReader reader;
    if (!nlohmann::json::sax_parse(metadataJson.begin(), metadataJson.end(), &reader)) {
        // A syntax error decodes nothing, even members that came before it.
        check.error = errorOf(errorKind::termsMetadataInvalid);
        return check;
    }
    check.revision = std::move(reader.revision);
    check.sha256 = std::move(reader.sha256);
    if (reader.wrongType) {
        check.error = errorOf(errorKind::termsMetadataInvalid);
        return check;
    }
    if (check.revision != kAcceptedTermsRevision || check.sha256.size() != kDigestLength ||
        text::trimUnicodeSpace(document).size() < kMinTrimmedDocumentBytes) {
        check.error = errorOf(errorKind::termsIncomplete);
        return check;
    }
    if (crypto::hexLower(crypto::sha256(crypto::bytesOf(document))) != check.sha256) {
        check.error = errorOf(errorKind::termsDigestMismatch);
    }
    return check;
}

}  // namespace orvo
