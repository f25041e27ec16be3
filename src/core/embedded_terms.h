// The terms document and its metadata, compiled into the executable (the data comes from a
// source file generated at build time from the document itself).
#pragma once

#include <string_view>

namespace orvo {

extern const std::string_view setupTermsDocument;
extern const std::string_view setupTermsMetadataJSON;

}  // namespace orvo
