#include "patterns.h"

#include <cstdio>
#include <cstdlib>

namespace orvo::patterns {
namespace {

// The sources are constants of this program; one that does not compile is a build defect, caught
// by the tests, never a condition to handle at run time.
pattern build(std::string_view source) {
    auto compiled = pattern::compile(source);
    if (!compiled.ok()) {
        std::fputs(compiled.error().message.c_str(), stderr);
        std::abort();
    }
    return std::move(compiled.value());
}

}  // namespace

const pattern& releaseVersion() {
    static const pattern compiled = build(R"(^(0|[1-9][0-9]{0,8})\.(0|[1-9][0-9]{0,8})\.(0|[1-9][0-9]{0,8})$)");
    return compiled;
}

const pattern& hexDigest() {
    static const pattern compiled = build(R"(^[a-f0-9]{64}$)");
    return compiled;
}

void prepare() {
    (void)releaseVersion();
    (void)hexDigest();
}

}  // namespace orvo::patterns
