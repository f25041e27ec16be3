/*
 * Builds an Error from its kind by finding the kind's sentence in one packed block of texts and
 * putting the detail values into its "{}" holes. Where a value lands in the message is recorded
 * beside it, so it can be located again without parsing. The same lookup supplies the context when
 * one error wraps another.
 */
#include <string_view>

#include "result.h"

namespace orvo {
namespace {

// Every row's text in the table's order, each ended by a NUL: one block, no table of pointers.
constexpr char kTexts[] =
#define ORVO_ERROR(name, sentence) sentence "\0"
#define ORVO_CONTEXT(name, context) context "\0"
#include "error_texts.inc"
#undef ORVO_ERROR
#undef ORVO_CONTEXT
    ;

// The row of `kind`; generic and system errors carry their own sentences and have none.
std::string_view textOf(errorKind kind) {
    constexpr std::size_t kFirstRow = static_cast<std::size_t>(errorKind::system) + 1;
    const std::size_t row = static_cast<std::size_t>(kind);
    if (row < kFirstRow) return {};
    const char* at = kTexts;
    // Stepping over one NUL-ended text per row means the include file must list its rows in the
    // order of errorKind, starting right after system.
    for (std::size_t skipped = kFirstRow; skipped < row; ++skipped) at += std::char_traits<char>::length(at) + 1;
    return at;
}

Error filled(errorKind kind, std::string_view text, std::initializer_list<std::string_view> detail,
             std::uint32_t code) {
    Error error{{}, kind, code, {}};
    std::string& out = error.message;
    std::size_t part = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t hole = text.find("{}", at);
        out.append(text.substr(at, hole == std::string_view::npos ? std::string_view::npos : hole - at));
        if (hole == std::string_view::npos) break;
        if (part < detail.size()) {
            const std::string_view value = detail.begin()[part];
            // Offsets and lengths are 16-bit, so a value ending past 65535 is still written but
            // not recorded. The message only grows, so no later value is recorded either and the
            // recorded parts have no gap.
            if (part < errorDetail::kMaxParts && out.size() + value.size() <= 0xFFFF) {
                error.detail.offset[part] = static_cast<std::uint16_t>(out.size());
                error.detail.length[part] = static_cast<std::uint16_t>(value.size());
                error.detail.count = static_cast<std::uint8_t>(part + 1);
            }
            out += value;
        }
        ++part;
        at = hole + 2;
    }
    return error;
}

}  // namespace

Error errorOf(errorKind kind, std::initializer_list<std::string_view> detail, std::uint32_t code) {
    return filled(kind, textOf(kind), detail, code);
}

Error wrapError(errorKind context, const Error& cause) {
    return wrapError(textOf(context), cause);
}

}  // namespace orvo
