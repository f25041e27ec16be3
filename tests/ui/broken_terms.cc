// Terms data whose digest does not match the document, linked in place of the generated data to
// build a setup program that must refuse to install.
#include "embedded_terms.h"

namespace orvo {

const std::string_view setupTermsDocument =
    "ORVO BROWSER TERMS OF SERVICE AND LICENSE AGREEMENT\n"
    "Revision: 2026-12-02\n"
    "\n"
    "This copy of the terms was changed after its digest was taken, so the setup window must not\n"
    "let anyone accept it.\n";

const std::string_view setupTermsMetadataJSON =
    "{\n"
    "  \"revision\": \"2026-12-02\",\n"
    "  \"sha256\": \"0000000000000000000000000000000000000000000000000000000000000000\"\n"
    "}\n";

}  // namespace orvo
