// libFuzzer target for the publisher tool's executable path: the PE reader, the build
// information block, the version resource, and the Authenticode signature as sign judges it (the
// certificate table, the PKCS#7 and its indirect data, the signature value, both timestamp
// forms, nested signatures). The input is the whole file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "executable_verdict.h"
#include "release_executable.h"
#include "windows_executable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvo::tool;
    const std::span<const std::uint8_t> file(data, size);
    (void)readBuildInformation(file, "input");
    const auto image = windowsExecutable::parse(file);
    if (!image.ok()) return 0;
    (void)image->version();
    (void)findSignature(*image);
    for (const bool allowUntimestamped : {false, true}) (void)signatureFileChecks(*image, allowUntimestamped);
    return 0;
}
