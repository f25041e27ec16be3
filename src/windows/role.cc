// Compiled once per executable with its own ORVO_INSTALLER_ROLE.
#include "role.h"

namespace orvo::win {

const std::string_view installerRole = ORVO_INSTALLER_ROLE;

}  // namespace orvo::win
