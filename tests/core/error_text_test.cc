#include <gtest/gtest.h>

#include <string>

#include "result.h"

namespace orvo {
namespace {

// The first and last rows, a row with several parts and a context: a row read one off, or a
// part put in the wrong hole, shows here.
TEST(ErrorText, EachKindGetsItsOwnRowWithItsParts) {
    const struct {
        Error error;
        const char* message;
    } cases[] = {
        {errorOf(errorKind::lockTaken), "another Orvo install or update is running"},
        {errorOf(errorKind::buildInfoUnknownRole), "the build information names an unknown role"},
        {errorOf(errorKind::flagInvalidValue, {"\"x\"", "parent-pid", "parse error"}),
         "invalid value \"x\" for flag -parent-pid: parse error"},
        {errorOf(errorKind::httpStatus), "Orvo release server returned HTTP "},
        {wrapError(errorKind::receiptNotSaved, errorOf(errorKind::httpStatus, {"503"})),
         "save local installation receipt: Orvo release server returned HTTP 503"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.message, c.message);

    const Error wrapped = cases[4].error;
    EXPECT_EQ(wrapped.kind, errorKind::httpStatus);
    ASSERT_EQ(wrapped.detailCount(), 1u);
    EXPECT_EQ(wrapped.detailPart(0), "503");
    const Error withCode = errorOf(errorKind::requestFailed, {"https://h/x", "cut off"}, 0x80090318u);
    EXPECT_EQ(withCode.code, 0x80090318u);
    ASSERT_EQ(withCode.detailCount(), 2u);
    EXPECT_EQ(withCode.detailPart(0), "https://h/x");
    EXPECT_EQ(withCode.detailPart(1), "cut off");
    // A text alone stays what it was.
    EXPECT_EQ(fail("anything"), (Error{"anything", errorKind::generic, 0, {}}));
}

}  // namespace
}  // namespace orvo
