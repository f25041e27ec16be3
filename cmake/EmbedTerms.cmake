# Script mode: writes the terms metadata JSON (revision and SHA-256 of the exact document bytes,
# two-space indentation, final line feed) and a C++ source that holds both as byte arrays.
# Inputs: DOCUMENT, REVISION, SOURCE_OUT, METADATA_OUT.
file(SHA256 "${DOCUMENT}" digest)
set(metadata "{\n  \"revision\": \"${REVISION}\",\n  \"sha256\": \"${digest}\"\n}\n")
file(WRITE "${METADATA_OUT}.tmp" "${metadata}")
file(READ "${DOCUMENT}" document_hex HEX)
file(READ "${METADATA_OUT}.tmp" metadata_hex HEX)
file(RENAME "${METADATA_OUT}.tmp" "${METADATA_OUT}")

function(to_initializer hex out)
  string(LENGTH "${hex}" n)
  math(EXPR count "${n} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${hex}")
  # Break the initializer into lines of 16 bytes so the file stays readable by tools.
  string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n" body "${body}")
  set(${out} "${body}" PARENT_SCOPE)
  set(${out}_count ${count} PARENT_SCOPE)
endfunction()
to_initializer("${document_hex}" document)
to_initializer("${metadata_hex}" meta)

file(WRITE "${SOURCE_OUT}.tmp"
"// Generated from the terms document at build time; do not edit.
#include \"embedded_terms.h\"

namespace orvo {
namespace {
constexpr char kDocument[${document_count} + 1] = {
${document}'\\0'};
constexpr char kMetadata[${meta_count} + 1] = {
${meta}'\\0'};
}  // namespace

const std::string_view setupTermsDocument(kDocument, ${document_count});
const std::string_view setupTermsMetadataJSON(kMetadata, ${meta_count});

}  // namespace orvo
")
file(RENAME "${SOURCE_OUT}.tmp" "${SOURCE_OUT}")
