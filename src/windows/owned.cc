/*
 * Defines the GDI release here so that owned.h needn't include procedures.h.
 */
#include "owned.h"

#include "procedures.h"

namespace orvo::win {

void deleteGdiObject(HGDIOBJ object) { api::DeleteObject(object); }

}  // namespace orvo::win
