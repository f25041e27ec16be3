#include "startup.h"

#include "embedded_terms.h"
#include "terms.h"

namespace orvo::win {
namespace {

embeddedTermsState checkEmbeddedTerms() {
    setupLegalCheck check = validateSetupLegal(setupTermsDocument, setupTermsMetadataJSON);
    return {std::move(check.revision), std::move(check.sha256), std::move(check.error)};
}

}  // namespace

const embeddedTermsState& embeddedTerms() {
    static const embeddedTermsState state = checkEmbeddedTerms();
    return state;
}

namespace {
// Runs the check during static initialisation, before the entry, so every later reader only
// reads; the function-local static above keeps the order safe for early readers.
[[maybe_unused]] const embeddedTermsState& startupTermsCheck = embeddedTerms();
}  // namespace

}  // namespace orvo::win
