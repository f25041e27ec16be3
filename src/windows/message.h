#pragma once

#include <string_view>

#include "result.h"

namespace orvo::win {

// The modal error box with the product caption; returns once the user has closed it.
void message(std::string_view text);

// Writes the text and a line feed to standard error; a windowed process often has none, and
// then nothing happens.
void writeStandardError(std::string_view text);

// Writes the text as it is.
void writeStandardErrorText(std::string_view text);

// The updater's fatal path: standard error, then the error box; gives the exit code 1.
int fatal(const Error& error);

}  // namespace orvo::win
