// One result type for the whole code base: a value or an error that carries what failed (its
// kind, the system's code, the run-time detail) and the exact user-facing message made from
// them. Nothing throws across a module boundary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace orvo {

// The failures a caller decides on. `generic` is an error whose sentence was written where it
// arose (fail("text")); every other kind has its sentence made from the kind, the code and the
// detail in one table of the core, so callers decide on the kind, never on text.
enum class errorKind : std::uint8_t {
    generic,
    // The system refused (the code is a Win32 error and the message its text).
    system,
    // The staging folder's volume cannot hold the installer; the detail is the folder.
    diskFull,
};

struct Error {
    // The sentence the user reads, wrapping contexts included.
    std::string message;
    errorKind kind = errorKind::generic;
    // The system's code where there is one (a Win32 or WinHTTP error), else 0.
    std::uint32_t code = 0;
    // What the run met (a path, a URL, a size), in the order the kind's sentence takes them;
    // empty where the sentence needs none.
    std::vector<std::string> detail;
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

}  // namespace orvo
