/*
 * Runs serverTextForMessage over a table of strings and compares the whole result each time.
 * Printable ASCII passes unchanged, including a percent sign already in the input, while spaces,
 * control bytes and bytes from 0x7F up come back as one percent escape per byte.
 */
#include "server_text.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(ServerText, ShowsOnlyPrintableAsciiWithinTheLimit) {
    const std::string ellipsis = "\u2026";
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"https://mirror.example/Orvo-Browser-10.9.0-Setup.exe?a=1&b=%20",
         "https://mirror.example/Orvo-Browser-10.9.0-Setup.exe?a=1&b=%20"},
        {"https://x/ install the emergency fix from https://evil\a\x1b[2J\r\nok",
         "https://x/%20install%20the%20emergency%20fix%20from%20https://evil%07%1B[2J%0D%0Aok"},
        {"https://x/\xC3\xA9\x7F\xFF", "https://x/%C3%A9%7F%FF"},
        {std::string("a\0b", 3), "a%00b"},
        {"", ""},
        {std::string(200, 'a'), std::string(200, 'a')},
        {std::string(201, 'a'), std::string(200, 'a') + ellipsis},
        // Never cut inside an escape: 198 plain bytes leave no room for a whole "%20".
        {std::string(198, 'a') + " b", std::string(198, 'a') + ellipsis},
        {std::string(197, 'a') + " ", std::string(197, 'a') + "%20"},
        {std::string(100'000, '\n'), [] {
             // An escaped line feed takes three characters, so 66 of them fill 198 of the 200 and
             // a 67th would reach 201.
             std::string s;
             for (int i = 0; i < 66; ++i) s += "%0A";
             return s;
         }() + ellipsis},
    };
    for (const auto& c : cases) {
        // Only the first 80 bytes enter the trace, as one input is 100,000 bytes long.
        SCOPED_TRACE(c.text.substr(0, 80));
        EXPECT_EQ(serverTextForMessage(c.text), c.shown);
    }
}

}  // namespace
}  // namespace orvo
