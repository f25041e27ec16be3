#include "response.h"

#include <charconv>
#include <limits>
#include <optional>

#include "case_fold.h"
#include "protocol.h"
#include "server_text.h"
#include "text.h"
#include "url.h"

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
    if (!range.starts_with(kPrefix)) return errorOf(errorKind::incompleteRange);
    const std::string_view rest = range.substr(kPrefix.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos)
        return errorOf(errorKind::invalidRange);
    const auto last = parseInt64(rest.substr(0, slash));
    const auto total = parseInt64(rest.substr(slash + 1));
    if (!last || !total || *total <= 0 || *last != *total - 1 || head.contentLength != *total)
        return errorOf(errorKind::incompleteRange);
    return Status::success();
}

}  // namespace

std::int64_t declaredContentLength(std::optional<std::string_view> contentLength,
                                   std::optional<std::string_view> transferEncoding) {
    if (transferEncoding && !transferEncoding->empty()) return -1;
    if (!contentLength || contentLength->empty() || contentLength->size() > 18) return -1;
    std::int64_t value = 0;
    for (const char c : *contentLength) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

namespace {

// JSON member names match under the same simple case folding as the terms metadata's.
bool isCodeMemberName(std::string_view name) { return equalFold(name, "code"); }

// Four hex digits at `pos` (moved past them), or nothing.
std::optional<char32_t> hex4(std::string_view in, std::size_t& pos) {
    if (in.size() - pos < 4) return std::nullopt;
    char32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = in[pos + i];
        const int digit = c >= '0' && c <= '9' ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return std::nullopt;
        unit = unit * 16 + static_cast<char32_t>(digit);
    }
    pos += 4;
    return unit;
}

// The character of the escape whose letter is at `pos` (just after the backslash), with `pos`
// moved past it; nothing when it is no JSON escape. An escaped lone surrogate is U+FFFD.
std::optional<char32_t> jsonEscape(std::string_view in, std::size_t& pos) {
    if (pos == in.size()) return std::nullopt;
    switch (const char escape = in[pos++]) {
        case '"': case '\\': case '/': return static_cast<char32_t>(escape);
        case 'b': return U'\b';
        case 'f': return U'\f';
        case 'n': return U'\n';
        case 'r': return U'\r';
        case 't': return U'\t';
        case 'u': break;
        default: return std::nullopt;
    }
    const auto unit = hex4(in, pos);
    if (!unit) return std::nullopt;
    char32_t c = *unit;
    if (c >= 0xD800 && c <= 0xDBFF && in.substr(pos, 2) == "\\u") {
        // Only a low surrogate completes the pair; anything else is read afresh.
        const std::size_t mark = pos;
        pos += 2;
        const auto low = hex4(in, pos);
        if (!low) return std::nullopt;
        if (*low >= 0xDC00 && *low <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (*low - 0xDC00);
        } else {
            pos = mark;
        }
    }
    return c >= 0xD800 && c <= 0xDFFF ? text::kReplacement : c;
}

// The tokens of one JSON text, read in place: white space, literal words, numbers (checked by
// their grammar, never converted) and strings (decoded only when asked to).
class jsonScanner {
protected:
    explicit jsonScanner(std::string_view in) : in_(in) {}

    bool at(char c) const { return pos_ < in_.size() && in_[pos_] == c; }
    bool take(char c) {
        if (!at(c)) return false;
        ++pos_;
        return true;
    }
    void skipSpace() {
        while (pos_ < in_.size() && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r'))
            ++pos_;
    }
    bool atEnd() const { return pos_ == in_.size(); }
    bool digits() {
        const std::size_t start = pos_;
        while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
        return pos_ > start;
    }

    bool word(std::string_view w) {
        if (in_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }

    bool number() {
        take('-');
        if (!take('0') && !digits()) return false;
        if (take('.') && !digits()) return false;
        if (take('e') || take('E')) {
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        return true;
    }

    // A string; decoded into `out` when it is given. Bytes that are not valid UTF-8 read as U+FFFD.
    bool text(std::string* out) {
        if (!take('"')) return false;
        if (out) out->clear();
        while (pos_ < in_.size()) {
            const auto byte = static_cast<unsigned char>(in_[pos_]);
            if (byte == '"') {
                ++pos_;
                return true;
            }
            if (byte < 0x20) return false;
            char32_t c = byte;
            if (byte == '\\') {
                const auto escaped = jsonEscape(in_, ++pos_);
                if (!escaped) return false;
                c = *escaped;
            } else {
                std::size_t length = 1;
                if (byte >= 0x80) c = text::decodeUtf8(in_, pos_, length);
                pos_ += length;
            }
            if (out) text::appendUtf8(*out, c);
        }
        return false;
    }

private:
    std::string_view in_;
    std::size_t pos_ = 0;
};

// Reads one JSON text by its grammar and keeps nothing but the publication code, following the
// document in order (a parsed object would not keep repeated or differently cased names). What
// a member holds is read only as far as the grammar needs: text that is not valid UTF-8 and an
// escaped lone surrogate decode to U+FFFD, and a number is never converted, so none of them can
// overflow or fail. A stray member therefore cannot hide a valid code, while anything that is
// not JSON still leaves the code empty.
class publicationCodeReader : jsonScanner {
public:
    explicit publicationCodeReader(std::string_view body) : jsonScanner(body) {}

    // Empty unless the body is exactly one object (white space around it allowed) whose last
    // code member holds text and none holds another kind of value than text or null.
    std::string code() {
        skipSpace();
        if (!object() || (skipSpace(), !atEnd()) || codeNotText_) return {};
        return std::move(code_);
    }

private:
    // The top-level object: each member's name is decoded, and the value of a code member read.
    bool object() {
        if (!take('{')) return false;
        skipSpace();
        if (take('}')) return true;
        for (;;) {
            std::string name;
            if (!text(&name)) return false;
            skipSpace();
            if (!take(':')) return false;
            skipSpace();
            if (!isCodeMemberName(name)) {
                if (!value()) return false;
            } else if (at('"')) {
                if (!text(&code_)) return false;
            } else if (at('n')) {
                if (!word("null")) return false;
            } else {
                codeNotText_ = true;
                if (!value()) return false;
            }
            skipSpace();
            if (take('}')) return true;
            if (!take(',')) return false;
            skipSpace();
        }
    }

    // Any value, nested containers without recursion: a body of 4,096 bytes may open 4,096 of them.
    bool value() {
        std::string open;  // '{' or '[' for each container around the position
        for (;;) {
            // A value starts here.
            const bool object = take('{');
            if (object || take('[')) {
                skipSpace();
                if (!take(object ? '}' : ']')) {
                    open.push_back(object ? '{' : '[');
                    if (object && !memberName()) return false;
                    continue;
                }
            } else if (!scalar()) {
                return false;
            }
            // After a value: close containers until one goes on with a further element.
            for (;;) {
                skipSpace();
                if (open.empty()) return true;
                if (take(',')) {
                    skipSpace();
                    if (open.back() == '{' && !memberName()) return false;
                    break;
                }
                if (!take(open.back() == '{' ? '}' : ']')) return false;
                open.pop_back();
            }
        }
    }

    // A name and its colon inside a nested object, up to the value.
    bool memberName() {
        if (!text(nullptr)) return false;
        skipSpace();
        if (!take(':')) return false;
        skipSpace();
        return true;
    }

    bool scalar() {
        if (at('"')) return text(nullptr);
        if (at('t')) return word("true");
        if (at('f')) return word("false");
        if (at('n')) return word("null");
        return number();
    }

    std::string code_;
    bool codeNotText_ = false;
};

std::string publicationCode(std::string_view body) { return publicationCodeReader(body).code(); }

}  // namespace

Status completeResponse(const responseHead& head) {
    if (head.contentEncoding && !head.contentEncoding->empty() && *head.contentEncoding != "identity")
        return errorOf(errorKind::contentEncoding);
    if (head.status == 200) return Status::success();
    if (head.status == 206) return checkWholeRange(head);
    return errorOf(errorKind::httpStatus, {std::to_string(head.status)});
}

bool isManifestRequestPath(std::string_view path) {
    return path.starts_with("/download/latest.yml?");
}

Status checkSetupGeneration(const responseHead& head) {
    if (head.setupGeneration != kSetupGeneration)
        return errorOf(errorKind::setupGenerationMissing);
    return Status::success();
}

namespace {

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Status clientVerdict(const responseHead& head, roleKind role, std::string_view origin, std::string_view path,
                     const std::function<bodyStart()>& readBodyStart) {
    if (isRedirectStatus(head.status) && head.location && !head.location->empty()) {
        const std::string target = resolveReference(std::string(origin) + std::string(path), *head.location);
        return errorOf(errorKind::unexpectedRedirect, {serverTextForMessage(target)});
    }
    if (role == roleKind::setup && isManifestRequestPath(path)) {
        if (head.status == 200) {
            if (Status confirmed = checkSetupGeneration(head); !confirmed.ok()) return confirmed;
        } else {
            const bodyStart start = readBodyStart ? readBodyStart() : bodyStart{};
            if (Status published = publicationStateError(start.bytes, start.cutShort, origin); !published.ok())
                return published;
        }
    }
    return completeResponse(head);
}

Status publicationStateError(std::string_view bodyPrefix, bool bodyLongerThanLimit,
                             std::string_view releaseOrigin) {
    const bool tooLong = bodyLongerThanLimit || bodyPrefix.size() > kPublicationBodyLimit;
    const std::string code = tooLong ? std::string() : publicationCode(bodyPrefix);
    if (code == "setup_migration_pending")
        return errorOf(errorKind::setupMigrationPending);
    if (code == "setup_generation_retired")
        return errorOf(errorKind::setupRetired, {releaseOrigin});
    return Status::success();
}

}  // namespace orvo
