/*
 * Calls checkOrigin with requests that must be refused outright and with one whose origin cannot
 * be reached. The two outcomes differ in kind: a bad request is an error with no check lines,
 * while a dead connection is a successful call whose result holds a failed line. A callback
 * records the lines as they are reported, so the tests can compare them with the result.
 */
#include "check_origin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "publisher_key.h"

namespace orvo::tool {
namespace {

// The key bytes are arbitrary, since neither test gets as far as a signature to check with them.
// Going through identityOf gives the text the form that a pinned key must have.
std::string somePinnedKey() {
    const auto identity = identityOf(crypto::Ed25519PublicKey{7, 1, 2});
    EXPECT_TRUE(identity.ok());
    return identity->pinnedConstant;
}

// What release hands over without a command line in between: every value is checked before a
// request is made, with the option's name in the message.
TEST(CheckOriginRequest, RefusedBeforeAnyRequest) {
    struct requestCase {
        const char* name;
        void (*change)(checkOriginRequest&);
        const char* error;
    };
    // The days and seconds include values next to the limits, 91 and 0, and values that overflow.
    // 106751991167301 is the smallest number of days whose product with 86400 exceeds INT64_MAX;
    // one day less still fits.
    const requestCase cases[] = {
        {"an origin with a path", [](checkOriginRequest& r) { r.origin += "/download"; }, "invalid release origin"},
        {"a pinned key that is no key", [](checkOriginRequest& r) { r.pinned = "AAAA"; }, "invalid --pinned-key: "},
        {"HOST:PORT without a port", [](checkOriginRequest& r) { r.connect = "127.0.0.1"; }, "--connect needs HOST:PORT"},
        {"a CA file that is not there", [](checkOriginRequest& r) { r.caFile = "/nonexistent/ca.pem"; },
         "--ca-file \"/nonexistent/ca.pem\" is not a readable file"},
        {"more warning days than a manifest is valid", [](checkOriginRequest& r) { r.warnDays = 91; },
         "--warn-days is from 0 to 90"},
        {"warning days that would overflow as seconds", [](checkOriginRequest& r) { r.warnDays = 106751991167301; },
         "--warn-days is from 0 to 90"},
        {"no time at all", [](checkOriginRequest& r) { r.timeoutSeconds = 0; }, "--timeout is from 1 to 86400 seconds"},
        {"a time that would overflow as milliseconds", [](checkOriginRequest& r) { r.timeoutSeconds = INT64_MAX; },
         "--timeout is from 1 to 86400 seconds"},
        {"an executable without a role", [](checkOriginRequest& r) { r.executables.push_back({roleKind::unknown, "x.exe", "MZ"}); },
         "an executable to check has no role"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        checkOriginRequest request;
        request.origin = "https://127.0.0.1:1";
        request.pinned = somePinnedKey();
        // Applied to a request that is otherwise complete, so the refusal comes from the one field
        // changed.
        c.change(request);
        int lines = 0;
        const auto checked = checkOrigin({}, request, {[&lines](const originCheck&) { ++lines; }, {}});
        ASSERT_FALSE(checked.ok());
        EXPECT_TRUE(checked.error().message.starts_with(c.error)) << checked.error().message;
        // No line may have been reported, which shows that the refusal came before the first
        // check.
        EXPECT_EQ(lines, 0);
    }
}

// An origin that cannot be reached is a failed check, not an error: the reporter is told the line
// the result keeps, and nothing after it is checked.
TEST(CheckOriginRequest, UnreachableOriginIsOneFailedLine) {
    checkOriginRequest request;
    request.origin = "https://127.0.0.1:1";
    request.pinned = somePinnedKey();
    std::vector<originCheck> told;
    const auto checked = checkOrigin({}, request, {[&told](const originCheck& line) { told.push_back(line); }, {}});
    ASSERT_TRUE(checked.ok()) << checked.error().message;
    // Both sizes are asserted before the first elements are read, and they also show that nothing
    // followed the failed connection.
    ASSERT_EQ(checked->checks.size(), 1u);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].check, "connection");
    EXPECT_EQ(checked->checks[0].detail, told[0].detail);
    // The comparison stops at the query parameter's name, leaving its value open.
    EXPECT_TRUE(told[0].detail.starts_with("GET https://127.0.0.1:1/download/latest.yml?orvo_verify=")) << told[0].detail;
    EXPECT_EQ(checked->worst(), checkVerdict::failed);
    EXPECT_FALSE(checked->release);
}

}  // namespace
}  // namespace orvo::tool
