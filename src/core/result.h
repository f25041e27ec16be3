// One result type for the whole code base: a value or an error that carries the exact
// user-facing message. Nothing throws across a module boundary.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvo {

struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
};

// Wraps a cause under one of the fixed contexts ("context: cause").
inline Error wrapError(std::string_view context, const Error& cause) {
    std::string text(context);
    text += ": ";
    text += cause.message;
    return Error{std::move(text)};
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
