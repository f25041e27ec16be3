// Procedures bound by DLL and name and looked up on first call. An installer is started from a
// Downloads folder where anyone can drop a DLL, so every DLL is loaded from System32 only and
// the import table names nothing but KnownDLLs.
#pragma once

#include <windows.h>

#include <atomic>
#include <type_traits>

namespace orvo::win {

// The DLL from System32, loaded once and kept for the life of the process; null on failure
// (GetLastError tells why).
HMODULE systemLibrary(const wchar_t* dll);

template <class Fn>
class boundProcedure;

template <class R, class... A>
class boundProcedure<R(A...)> {
public:
    using function = R(A...);

    // `missing` is what a call returns when the procedure cannot be found: a failure value of the
    // procedure's own kind (registry procedures report success as 0, so theirs is an error code).
    using missingValue = std::conditional_t<std::is_void_v<R>, int, R>;
    constexpr boundProcedure(const wchar_t* dll, const char* name, missingValue missing = missingValue{})
        : dll_(dll), name_(name), missing_(missing) {}

    // Null when the DLL or the procedure is missing; the thread's last error says which.
    function* resolve() const {
        void* known = address_.load(std::memory_order_acquire);
        if (known) return reinterpret_cast<function*>(known);
        HMODULE module = systemLibrary(dll_);
        if (!module) return nullptr;
        FARPROC found = GetProcAddress(module, name_);
        if (!found) return nullptr;
        // GetProcAddress hands every procedure out under one generic type.
        void* address = reinterpret_cast<void*>(found);
        address_.store(address, std::memory_order_release);
        return reinterpret_cast<function*>(address);
    }

    bool available() const { return resolve() != nullptr; }

    // A missing procedure behaves like a failed call: the `missing` result with
    // ERROR_PROC_NOT_FOUND as the thread's last error.
    R operator()(A... args) const {
        function* f = resolve();
        if (!f) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            if constexpr (std::is_void_v<R>) return;
            else return missing_;
        }
        return f(args...);
    }

    const char* name() const { return name_; }

private:
    const wchar_t* dll_;
    const char* name_;
    missingValue missing_;
    mutable std::atomic<void*> address_{nullptr};
};

}  // namespace orvo::win
