/*
 * Checks how arguments are quoted into a Windows command line and split out again. quoteArgument
 * is tested against fixed texts first, then through splitCommandLine, which must give back what
 * went in. The last test covers the two complete installer command lines built on that quoting.
 */
#include "command_line.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(CommandLine, QuotesArguments) {
    // Backslashes are doubled only before a quote character: in a\\"b the two become four, and a
    // fifth escapes the quote. A trailing backslash is doubled only when the argument is wrapped
    // in quotes, since it would otherwise escape the closing one.
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"plain", "plain"},
        {R"(C:\a\\b)", R"(C:\a\\b)"},  // backslashes alone need nothing
        {R"(a\)", R"(a\)"},
        {R"(a"b)", R"(a\"b)"},
        {R"(a\"b)", R"(a\\\"b)"},
        {R"(a\\"b)", R"(a\\\\\"b)"},
        {"a b", R"("a b")"},
        {"a\tb", "\"a\tb\""},
        {R"(a b\)", R"("a b\\")"},
        {R"(C:\Program Files\Orvo\)", R"("C:\Program Files\Orvo\\")"},
        {R"(a b\c)", R"("a b\c")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(" \)", R"("\" \\")"},
    };
    for (const auto& [argument, quoted] : cases) EXPECT_EQ(quoteArgument(argument), quoted) << argument;
}

TEST(CommandLine, SplitRecoversEveryQuotedArgument) {
    const std::string nasty[] = {
        "", " ", "\t", "\"", "\"\"", "\\", "\\\\", "\\\"", "a\\", "a \\", "a \\\\", "\\\\\" x",
        "x\"\\\"y", "  lead", "trail  ", "\"quoted\"", "C:\\Program Files\\Orvo\\",
        "/D=C:\\dir with space", "multi\nline", "\xc3\xa9 \xe2\x82\xac", "a\\\\\\\"b c", "\" \"",
    };
    const std::string program = R"(C:\Users\Ann Lee\AppData\Local\Temp\Orvo-Browser-10.9.0-Setup.exe)";
    std::vector<std::string> all{program};
    std::string line = quoteArgument(program);
    // Each argument is split alone and then again within one long line, where a wrong quote would
    // also spoil its neighbours.
    for (const std::string& argument : nasty) {
        EXPECT_EQ(splitCommandLine(quoteArgument(program) + " " + quoteArgument(argument)),
                  (std::vector<std::string>{program, argument}))
            << argument;
        line += " " + quoteArgument(argument);
        all.push_back(argument);
    }
    EXPECT_EQ(splitCommandLine(line), all);
}

TEST(CommandLine, SplitsProgramNameAndArguments) {
    using list = std::vector<std::string>;
    EXPECT_EQ(splitCommandLine(""), list{});
    // The program name follows its own rule: a backslash does not escape the quote that ends it,
    // and an unquoted name runs to the first space with its quotes kept.
    EXPECT_EQ(splitCommandLine(R"("C:\a b\"x y)"), (list{R"(C:\a b\)", "x", "y"}));
    EXPECT_EQ(splitCommandLine(R"(C:\a\"b" c)"), (list{R"(C:\a\"b")", "c"}));
    EXPECT_EQ(splitCommandLine("\"C:\\open ended"), (list{"C:\\open ended"}));
    // Among arguments, two backslashes before a quote give one and close it; three give one and a
    // literal quote.
    EXPECT_EQ(splitCommandLine(R"(p a\\\b "c\\" "d\\\" e")"), (list{"p", R"(a\\\b)", R"(c\)", R"(d\" e)"}));
}

TEST(CommandLine, BuildsInstallerCommandLines) {
    EXPECT_EQ(updaterCommandLine(R"(C:\Staging\release-1\Orvo-Browser-10.9.0-Setup.exe)"),
              R"(C:\Staging\release-1\Orvo-Browser-10.9.0-Setup.exe --updated /S --force-run)");
    EXPECT_EQ(updaterCommandLine(R"(C:\Users\Ann Lee\Orvo-Browser-10.9.0-Setup.exe)"),
              R"("C:\Users\Ann Lee\Orvo-Browser-10.9.0-Setup.exe" --updated /S --force-run)");

    const std::string program = R"(C:\Users\Ann Lee\Setup.exe)";
    const std::vector<std::string> arguments = {"/S", "/ORVO_MODE=max", "/NOTE=a b", R"(/D=C:\My Apps\Orvo Browser)"};
    // /NOTE=a b is quoted whole, but the /D= path stays bare despite its spaces, so
    // splitCommandLine would not recover it.
    const std::string line = setupCommandLine(program, arguments);
    EXPECT_EQ(line, R"("C:\Users\Ann Lee\Setup.exe" /S /ORVO_MODE=max "/NOTE=a b" /D=C:\My Apps\Orvo Browser)");
    EXPECT_EQ(setupCommandLine(program, {}), R"("C:\Users\Ann Lee\Setup.exe")");
}

}  // namespace
}  // namespace orvo
