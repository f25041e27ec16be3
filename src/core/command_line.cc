/*
 * Builds the installer's command lines for the two roles and splits a line into its arguments
 * again. Both builders put the quoted program path first and pass arguments through quoteArgument,
 * except the last one of the setup line. The splitter treats the program name by its own simpler
 * rule before it starts to interpret backslashes.
 */
#include "command_line.h"

#include "launch_rules.h"

namespace orvo {

std::string quoteArgument(std::string_view argument) {
    if (argument.empty()) return "\"\"";
    if (argument.find_first_of(" \t\"\\") == std::string_view::npos) return std::string(argument);

    const bool wrap = argument.find_first_of(" \t") != std::string_view::npos;
    std::string out;
    if (wrap) out += '"';
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
        } else {
            // The run of backslashes has already been written once; adding as many again plus one
            // doubles it and escapes the quote. One backslash and a quote thus become three
            // backslashes and a quote.
            if (c == '"') out.append(backslashes + 1, '\\');
            backslashes = 0;
        }
        out += c;
    }
    if (wrap) {
        // Without doubling, a folder ending in a backslash would escape the closing quote and
        // swallow what follows.
        out.append(backslashes, '\\');
        out += '"';
    }
    return out;
}

std::string updaterCommandLine(std::string_view programPath) {
    std::string line = quoteArgument(programPath);
    for (const std::string_view argument : kUpdaterInstallerArguments) {
        line += ' ';
        line += quoteArgument(argument);
    }
    return line;
}

std::string setupCommandLine(std::string_view programPath, const std::vector<std::string>& arguments) {
    std::string line = quoteArgument(programPath);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        line += ' ';
        line += i + 1 < arguments.size() ? quoteArgument(arguments[i]) : arguments[i];
    }
    return line;
}

std::vector<std::string> splitCommandLine(std::string_view line) {
    std::vector<std::string> result;
    if (line.empty()) return result;
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };

    std::size_t pos = 0;
    if (line[0] == '"') {
        const std::size_t close = line.find('"', 1);
        const std::size_t end = close == std::string_view::npos ? line.size() : close;
        result.emplace_back(line.substr(1, end - 1));
        pos = close == std::string_view::npos ? line.size() : close + 1;
    } else {
        while (pos < line.size() && !isBlank(line[pos])) ++pos;
        result.emplace_back(line.substr(0, pos));
    }

    while (true) {
        while (pos < line.size() && isBlank(line[pos])) ++pos;
        // Trailing blanks end the loop here and add no empty argument.
        if (pos == line.size()) break;
        std::string argument;
        bool quoted = false;
        while (pos < line.size() && (quoted || !isBlank(line[pos]))) {
            std::size_t backslashes = 0;
            while (pos < line.size() && line[pos] == '\\') {
                ++backslashes;
                ++pos;
            }
            // Backslashes are halved only before a quote: three of them and a quote give one
            // backslash and a literal quote, two and a quote give one backslash and toggle
            // quoting.
            if (pos < line.size() && line[pos] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument += '"';
                } else {
                    quoted = !quoted;
                }
                ++pos;
            } else if (backslashes > 0) {
                argument.append(backslashes, '\\');
            } else {
                argument += line[pos++];
            }
        }
        // An argument written as "" toggles quoting twice and is kept as an empty element.
        result.push_back(std::move(argument));
    }
    return result;
}

}  // namespace orvo
