// Which of the two programs this executable is, as every decision below the entry sees it. The
// build fixes the role as a text; the Windows layer reads that text once, compares it exactly and
// hands this value down, so no decision here ever looks at the text itself.
#pragma once

#include <cstdint>

namespace orvo {

enum class roleKind : std::uint8_t {
    setup,    // the public installer with its setup window
    updater,  // the windowless updater the installed browser starts
    unknown,  // any other build-time text: the pipeline refuses to run
};

}  // namespace orvo
