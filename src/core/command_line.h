// Windows command lines built from and split into arguments, in UTF-8; the Windows layer
// converts the finished line to UTF-16. The quoting is the one CommandLineToArgvW and the C
// runtime reverse, so every argument arrives at the started program as it was given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvo {

// Any text is accepted. Empty → `""`. Without space, tab, double quote or backslash → unchanged.
// Otherwise: wrapped in double quotes iff it holds a space or a tab; each double quote gets a
// backslash before it and the backslashes right before it are doubled; when wrapped, a trailing
// run of backslashes is doubled as well; all other backslashes stay single.
std::string quoteArgument(std::string_view argument);

// The installer's command line in the "updater" role:
// quoteArgument(programPath) + " --updated /S --force-run".
std::string updaterCommandLine(std::string_view programPath);

// The installer's command line in the "setup" role: quoteArgument(programPath), then for every
// argument but the last a space and quoteArgument(argument), then a space and the last
// argument exactly as it is. The last one is the "/D=" folder, which the installer reads
// verbatim to the end of the line and so must never be quoted. With no arguments, the quoted
// program path alone.
std::string setupCommandLine(std::string_view programPath, const std::vector<std::string>& arguments);

// Splits a command line as CommandLineToArgvW does. An empty line gives no element. The first
// element, the program name, ends at the first space or tab, or, when the line starts with a
// double quote, at the next double quote (no escapes; a missing closing quote runs to the end).
// Then, between blanks (space, tab): 2n backslashes and a double quote give n backslashes and
// toggle quoting; 2n+1 backslashes and a double quote give n backslashes and a literal double
// quote; other backslashes are literal; blanks inside quotes belong to the argument.
std::vector<std::string> splitCommandLine(std::string_view line);

}  // namespace orvo
