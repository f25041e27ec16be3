// One result type for the whole code base: a value or an error that carries what failed (its
// kind, the system's code, the run-time detail) and the exact user-facing message made from
// them. Nothing throws across a module boundary.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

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

// The run-time parts of an error's sentence, in the order the sentence takes them. Copies and
// the clean-up are out of line: errors travel back along every way out, and that code is not
// repeated at each of them.
class errorDetail {
public:
    errorDetail() = default;
    errorDetail(std::initializer_list<std::string_view> parts);
    errorDetail(const errorDetail& other);
    errorDetail(errorDetail&& other) noexcept;
    errorDetail& operator=(const errorDetail& other);
    errorDetail& operator=(errorDetail&& other) noexcept;
    ~errorDetail();

    std::size_t size() const { return parts_.size(); }
    const std::string& operator[](std::size_t index) const { return parts_[index]; }
    friend bool operator==(const errorDetail& left, const errorDetail& right) { return left.parts_ == right.parts_; }

private:
    std::vector<std::string> parts_;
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
};

// Wraps a cause under one of the fixed contexts ("context: cause"); the cause's kind, code and
// detail stay, so a caller still sees what failed underneath.
inline Error wrapError(std::string_view context, const Error& cause) {
    std::string text(context);
    text += ": ";
    text += cause.message;
    return Error{std::move(text), cause.kind, cause.code, cause.detail};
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
// `detail` (a missing part reads as empty). Only for kinds with a whole sentence.
Error errorOf(errorKind kind, std::initializer_list<std::string_view> detail = {}, std::uint32_t code = 0);

// The context of kind `context` from the table before the cause ("context: cause"); the cause's
// kind, code and detail stay, as with wrapError above.
Error wrapError(errorKind context, const Error& cause);

}  // namespace orvo
