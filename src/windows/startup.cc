/*
 * Runs the start-up work and holds the terms check's outcome in a function-local static, so the
 * embedded documents are validated once and later callers read that same result.
 */
#include "startup.h"

#include "embedded_terms.h"
#include "patterns.h"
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

void prepareStartup() {
    patterns::prepare();
    (void)embeddedTerms();
}

}  // namespace orvo::win
