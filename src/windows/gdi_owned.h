// Owners for the GDI objects of the setup window. DeleteObject is bound by name like every
// gdi32 procedure, so these traits call it through the binding.
#pragma once

#include <windows.h>

#include "owned.h"
#include "procedures.h"

namespace orvo::win {

struct brushTraits {
    using type = HBRUSH;
    static HBRUSH invalid() { return nullptr; }
    static void close(HBRUSH brush) { api::DeleteObject(brush); }
};
struct fontTraits {
    using type = HFONT;
    static HFONT invalid() { return nullptr; }
    static void close(HFONT font) { api::DeleteObject(font); }
};

using uniqueBrush = owned<brushTraits>;
using uniqueFont = owned<fontTraits>;

}  // namespace orvo::win
