// The updater's command-line flags: the flag set "Orvo" with "current", "payload" and
// "parent-pid", read with the classic single-dash syntax. Parse errors come back as values; the
// text meant for standard error is handed to the caller, the core never writes it itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace orvo {

struct updaterFlags {
    std::string current;        // "-current": the browser's own version, unchecked here
    std::string payload;        // "-payload": a previously downloaded installer, unchecked here
    std::uint64_t parentPid = 0;  // "-parent-pid"
    bool anyFlagGiven = false;  // at least one flag was set, even to an empty value
    std::vector<std::string> positional;  // the arguments left after the flags
    friend bool operator==(const updaterFlags&, const updaterFlags&) = default;
};

// Parses the argument list without the program name (UTF-8).
//
// Accepts "-name=value" and "-name value" (the next argument is the value even when it starts
// with a dash); "--name" works as "-name". Parsing stops, without consuming it, at the first
// argument that does not start with a dash or is a lone "-"; a lone "--" stops it and is
// consumed. A flag given twice keeps its last value.
//
// "-parent-pid" takes decimal, "0x"/"0o"/"0b" (either case) or a lone leading "0" for octal,
// with "_" only between digits or right after a prefix; no sign, blank or bare prefix.
//
// Rejects, at the first faulty argument:
//   "bad flag syntax: <argument>"                a name starting with "-" or "=" ("---x", "-=x")
//   "flag provided but not defined: -<name>"
//   "flag needs an argument: -<name>"            the list ends where the value should be
//   "invalid value <quoted> for flag -parent-pid: parse error"       malformed number
//   "invalid value <quoted> for flag -parent-pid: value out of range" above 2^64-1
//   "flag: help requested"                       "-h" or "-help", with or without a value
// <quoted> is the value as text::quoteForMessage quotes it: in double quotes; \" \\ \a \b \f \n
// \r \t \v, other ASCII control bytes and bytes that are not valid UTF-8 as \xNN, printable
// characters (text::isPrintable) as they are, and every other character as \uXXXX, or
// \UXXXXXXXX above U+FFFF (lowercase hex digits).
//
// `diagnostics` receives exactly what belongs on standard error: nothing on success; for a help
// request the usage summary ("Usage of Orvo:", then per flag, sorted by name,
// "  -<name> <string|uint>\n    \t<usage text>\n"); for every other error the message line
// and then the usage summary.
Result<updaterFlags> parseUpdaterFlags(const std::vector<std::string>& args, std::string& diagnostics);

}  // namespace orvo
