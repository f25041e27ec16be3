// One result type for the whole code base: a value or an error that carries what failed (its
// kind, the system's code, the run-time detail) and the exact user-facing message made from
// them. Nothing throws across a module boundary.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvo {

// The failures a caller decides on. `generic` is an error whose sentence was written where it
// arose (fail("text")), `system` one the system worded (its code and text); every other kind
// has its sentence made from the kind and the detail in one table (error_texts.inc), so callers
// decide on the kind, never on text.
enum class errorKind : std::uint8_t {
    generic,
    system,
#define ORVO_ERROR(name, sentence) name,
#define ORVO_CONTEXT(name, context) name,
#include "error_texts.inc"
#undef ORVO_ERROR
#undef ORVO_CONTEXT
};

// Where the run-time parts of an error's sentence stand in it (a path, a URL, a size), in the
// order the kind's sentence takes them. Kept as positions in the message, so an error costs no
// more to copy than its sentence.
struct errorDetail {
    static constexpr std::size_t kMaxParts = 4;
    std::array<std::uint16_t, kMaxParts> offset{};
    std::array<std::uint16_t, kMaxParts> length{};
    std::uint8_t count = 0;
    friend bool operator==(const errorDetail&, const errorDetail&) = default;
};

struct Error {
    // The sentence the user reads, wrapping contexts included.
    std::string message;
    errorKind kind = errorKind::generic;
    // The system's code where there is one (a Win32 or WinHTTP error), else 0.
    std::uint32_t code = 0;
    // What the run met (a path, a URL, a size), in the order the kind's sentence takes them;
    // empty where the sentence needs none.
    errorDetail detail;
    friend bool operator==(const Error&, const Error&) = default;

    std::size_t detailCount() const { return detail.count; }
    // The run-time part `index` (below detailCount()) as the sentence shows it.
    std::string_view detailPart(std::size_t index) const {
        return std::string_view(message).substr(detail.offset[index], detail.length[index]);
    }
};

// Wraps a cause under one of the fixed contexts ("context: cause"); the cause's kind, code and
// detail stay, so a caller still sees what failed underneath.
inline Error wrapError(std::string_view context, const Error& cause) {
    std::string text(context);
    text += ": ";
    text += cause.message;
    // The cause's parts move along with it; parts that would stand beyond what a position holds
    // are dropped.
    errorDetail detail;
    const std::size_t shift = context.size() + 2;
    for (std::size_t i = 0; i < cause.detail.count; ++i) {
        if (cause.detail.offset[i] + shift > 0xFFFF) break;
        detail.offset[i] = static_cast<std::uint16_t>(cause.detail.offset[i] + shift);
        detail.length[i] = cause.detail.length[i];
        detail.count = static_cast<std::uint8_t>(i + 1);
    }
    return Error{std::move(text), cause.kind, cause.code, detail};
}

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only valid after ok() returned true.
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // Only valid after ok() returned false.
    const Error& error() const { return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

// The outcome of an operation that yields nothing but success or an error.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error error) : error_(std::move(error)) {}

    static Status success() { return {}; }

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    // Only valid after ok() returned false.
    const Error& error() const { return *error_; }
    const std::optional<Error>& optionalError() const { return error_; }

private:
    std::optional<Error> error_;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

// The error of `kind` with its sentence from the table, each "{}" filled with the next part of
// `detail` (a missing part reads as empty), whose positions the error keeps (at most
// errorDetail::kMaxParts). Only for kinds with a whole sentence.
Error errorOf(errorKind kind, std::initializer_list<std::string_view> detail = {}, std::uint32_t code = 0);

// The context of kind `context` from the table before the cause ("context: cause"); the cause's
// kind, code and detail stay, as with wrapError above.
Error wrapError(errorKind context, const Error& cause);

}  // namespace orvo
