#include <string_view>

#include "result.h"

namespace orvo {
namespace {

// Indexed by errorKind; generic and system errors carry their own sentences.
constexpr std::string_view kTexts[] = {
    {},
    {},
#define ORVO_ERROR(name, sentence) sentence,
#define ORVO_CONTEXT(name, context) context,
#include "error_texts.inc"
#undef ORVO_ERROR
#undef ORVO_CONTEXT
};

std::string filled(std::string_view text, std::initializer_list<std::string_view> detail) {
    std::string out;
    std::size_t part = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t hole = text.find("{}", at);
        out.append(text.substr(at, hole == std::string_view::npos ? std::string_view::npos : hole - at));
        if (hole == std::string_view::npos) break;
        if (part < detail.size()) out += detail.begin()[part];
        ++part;
        at = hole + 2;
    }
    return out;
}

}  // namespace

Error errorOf(errorKind kind, std::initializer_list<std::string_view> detail, std::uint32_t code) {
    std::string message = filled(kTexts[static_cast<std::size_t>(kind)], detail);
    return Error{std::move(message), kind, code, errorDetail(detail)};
}

errorDetail::errorDetail(std::initializer_list<std::string_view> parts) : parts_(parts.begin(), parts.end()) {}
errorDetail::errorDetail(const errorDetail& other) = default;
errorDetail::errorDetail(errorDetail&& other) noexcept = default;
errorDetail& errorDetail::operator=(const errorDetail& other) = default;
errorDetail& errorDetail::operator=(errorDetail&& other) noexcept = default;
errorDetail::~errorDetail() = default;

Error wrapError(errorKind context, const Error& cause) {
    return wrapError(kTexts[static_cast<std::size_t>(context)], cause);
}

}  // namespace orvo
