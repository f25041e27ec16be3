#include "response.h"

#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

#include "protocol.h"

namespace orvo {
namespace {

// Base-10 signed 64-bit: one optional sign, then digits only (leading zeros allowed).
std::optional<std::int64_t> parseInt64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t magnitude = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), magnitude).ec != std::errc{}) return std::nullopt;
    const std::uint64_t limit = std::uint64_t{std::numeric_limits<std::int64_t>::max()} + (negative ? 1 : 0);
    if (magnitude > limit) return std::nullopt;
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

Status checkWholeRange(const responseHead& head) {
    constexpr std::string_view kPrefix = "bytes 0-";
    const std::string_view range = head.contentRange ? std::string_view(*head.contentRange) : std::string_view();
    if (!range.starts_with(kPrefix)) return fail("incomplete HTTP 206 response");
    const std::string_view rest = range.substr(kPrefix.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos)
        return fail("invalid HTTP 206 range");
    const auto last = parseInt64(rest.substr(0, slash));
    const auto total = parseInt64(rest.substr(slash + 1));
    if (!last || !total || *total <= 0 || *last != *total - 1 || head.contentLength != *total)
        return fail("incomplete HTTP 206 response");
    return Status::success();
}

// Only ASCII letters need folding: the simple case folds outside ASCII that land on ASCII
// (long s, Kelvin sign, dotted and dotless i) give none of the letters of "code".
bool isCodeMemberName(std::string_view name) {
    constexpr std::string_view kCode = "code";
    if (name.size() != kCode.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
        if (c != kCode[i]) return false;
    }
    return true;
}

// Follows the document in order, which a parsed object would not keep for repeated or
// differently cased names, and keeps nothing but the code.
struct publicationCodeReader final : nlohmann::json_sax<nlohmann::json> {
    std::string code;
    bool codeNotText = false;
    int depth = 0;               // containers open around the next event
    bool inCodeMember = false;   // the last key at depth 1 named the code

    bool atCodeValue() const { return depth == 1 && inCodeMember; }
    bool otherValue() {
        if (atCodeValue()) codeNotText = true;
        return true;
    }

    bool null() override { return true; }
    bool boolean(bool) override { return otherValue(); }
    bool number_integer(number_integer_t) override { return otherValue(); }
    bool number_unsigned(number_unsigned_t) override { return otherValue(); }
    bool number_float(number_float_t, const string_t&) override { return otherValue(); }
    bool binary(binary_t&) override { return otherValue(); }
    bool string(string_t& value) override {
        if (atCodeValue()) code = value;
        return true;
    }
    bool start_object(std::size_t) override {
        otherValue();
        ++depth;
        return true;
    }
    bool start_array(std::size_t) override {
        otherValue();
        ++depth;
        return true;
    }
    bool end_object() override {
        --depth;
        return true;
    }
    bool end_array() override {
        --depth;
        return true;
    }
    bool key(string_t& name) override {
        if (depth == 1) inCodeMember = isCodeMemberName(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

std::string publicationCode(std::string_view body) {
    publicationCodeReader reader;
    // Reports errors through parse_error only; nothing is thrown.
    if (!nlohmann::json::sax_parse(body.begin(), body.end(), &reader) || reader.codeNotText) return {};
    return std::move(reader.code);
}

}  // namespace

Status completeResponse(const responseHead& head) {
    if (head.contentEncoding && !head.contentEncoding->empty() && *head.contentEncoding != "identity")
        return fail("unexpected content encoding");
    if (head.status == 200) return Status::success();
    if (head.status == 206) return checkWholeRange(head);
    return fail("Orvo release server returned HTTP " + std::to_string(head.status));
}

bool isManifestRequestPath(std::string_view path) {
    return path.starts_with("/download/latest.yml?");
}

Status checkSetupGeneration(const responseHead& head) {
    if (head.setupGeneration != kSetupGeneration)
        return fail("the release server did not confirm the integrated Orvo setup generation");
    return Status::success();
}

Status publicationStateError(std::string_view bodyPrefix, bool bodyLongerThanLimit,
                             std::string_view releaseOrigin) {
    const bool tooLong = bodyLongerThanLimit || bodyPrefix.size() > kPublicationBodyLimit;
    const std::string code = tooLong ? std::string() : publicationCode(bodyPrefix);
    if (code == "setup_migration_pending")
        return fail("the new Orvo setup is waiting for the publisher to finish publishing this release; "
                    "please try again after the release is complete");
    if (code == "setup_generation_retired")
        return fail("this setup has been replaced; download the current Orvo installer from " +
                    std::string(releaseOrigin));
    return Status::success();
}

}  // namespace orvo
