// One owner type per Windows resource: the release function is part of the type, so nothing is
// closed by hand and nothing twice. Owners are declared in acquisition order, so they release
// in reverse order by construction.
#pragma once

#include <windows.h>

#include <utility>

namespace orvo::win {

// Traits: `type`, `invalid()` and `close(type)`.
template <class Traits>
class owned {
public:
    using T = typename Traits::type;

    owned() = default;
    explicit owned(T value) : value_(value) {}
    ~owned() { reset(); }
    owned(const owned&) = delete;
    owned& operator=(const owned&) = delete;
    owned(owned&& other) noexcept : value_(std::exchange(other.value_, Traits::invalid())) {}
    owned& operator=(owned&& other) noexcept {
        if (this != &other) {
            reset();
            value_ = std::exchange(other.value_, Traits::invalid());
        }
        return *this;
    }

    T get() const { return value_; }
    bool valid() const { return value_ != Traits::invalid(); }
    explicit operator bool() const { return valid(); }
    T release() { return std::exchange(value_, Traits::invalid()); }
    void reset(T value = Traits::invalid()) {
        if (value_ != Traits::invalid()) Traits::close(value_);
        value_ = value;
    }

private:
    T value_ = Traits::invalid();
};

// Most kernel objects use null for "none", files use INVALID_HANDLE_VALUE.
struct handleTraits {
    using type = HANDLE;
    static HANDLE invalid() { return nullptr; }
    static void close(HANDLE h) { ::CloseHandle(h); }
};
struct fileTraits {
    using type = HANDLE;
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) { ::CloseHandle(h); }
};
struct keyTraits {
    using type = HKEY;
    static HKEY invalid() { return nullptr; }
    static void close(HKEY k) { ::RegCloseKey(k); }
};

// A directory search of FindFirstFileExW; a failed one is INVALID_HANDLE_VALUE.
struct findTraits {
    using type = HANDLE;
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) { ::FindClose(h); }
};
// Memory the system allocated for us with LocalAlloc (FORMAT_MESSAGE_ALLOCATE_BUFFER and the like).
struct localMemoryTraits {
    using type = HLOCAL;
    static HLOCAL invalid() { return nullptr; }
    static void close(HLOCAL memory) { ::LocalFree(memory); }
};
// A font, brush or other GDI object; gdi32 is bound by name, so the release goes through the
// bound DeleteObject (owned.cc).
void deleteGdiObject(HGDIOBJ object);
template <class Object>
struct gdiTraits {
    using type = Object;
    static Object invalid() { return nullptr; }
    static void close(Object object) { deleteGdiObject(object); }
};

using uniqueHandle = owned<handleTraits>;
using uniqueFile = owned<fileTraits>;
using uniqueKey = owned<keyTraits>;
using uniqueFind = owned<findTraits>;
using uniqueLocalMemory = owned<localMemoryTraits>;
using uniqueFont = owned<gdiTraits<HFONT>>;
using uniqueBrush = owned<gdiTraits<HBRUSH>>;

// Runs a one-off clean-up on every way out of a scope.
template <class F>
class scopeExit {
public:
    explicit scopeExit(F f) : f_(std::move(f)) {}
    ~scopeExit() {
        if (armed_) f_();
    }
    scopeExit(const scopeExit&) = delete;
    scopeExit& operator=(const scopeExit&) = delete;
    void dismiss() { armed_ = false; }

private:
    F f_;
    bool armed_ = true;
};

}  // namespace orvo::win
