#include "binding.h"

namespace orvo::win {

HMODULE systemLibrary(const wchar_t* dll) {
    // Loading a library twice only raises its reference count; the process keeps each one to
    // its end, so no handle needs to be remembered or freed.
    return LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace orvo::win
