// Values prepared once at start-up, before the entry runs, and only read afterwards: the outcome
// of the embedded terms check. A failed check does not stop start-up; the setup role refuses
// to install and the updater role is unaffected.
#pragma once

#include <optional>
#include <string>

#include "result.h"

namespace orvo::win {

struct embeddedTermsState {
    std::string revision;
    std::string sha256;
    std::optional<Error> error;
};

const embeddedTermsState& embeddedTerms();

}  // namespace orvo::win
