// Values prepared once at start-up and only read afterwards: the compiled patterns and the
// outcome of the embedded terms check. A failed check does not stop start-up; the setup role
// refuses to install and the updater role is unaffected.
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

// The start-up work, in its order: the release version and digest patterns, then the embedded
// terms check, which is the program's first use of the crypto library. The entry calls it right
// after it has restricted where DLLs may come from; nothing of it runs in a static initialiser,
// because those run before the entry, while the executable's own folder is still searched.
void prepareStartup();

// The outcome of the terms check. Computed on first use, so a program without the entry (a test)
// gets the same values; the entry has already made that first use.
const embeddedTermsState& embeddedTerms();

}  // namespace orvo::win
