#include "executable_options.h"

#include <utility>

#include "local_files.h"

namespace orvo::tool {

Result<std::vector<executableOption>> readExecutableOptions(const parsedArguments& parsed) {
    std::vector<executableOption> executables;
    for (const auto& [flag, role] : {std::pair{"--setup-exe", roleKind::setup}, std::pair{"--updater-exe", roleKind::updater}}) {
        const auto file = parsed.option(flag);
        if (!file) continue;
        executableOption executable{role, *file, {}};
        const auto read = streamRegularFile(flag, "executable", *file, kMaxExecutableBytes, kExecutableLimitNote,
                                            [&executable](std::span<const std::uint8_t> chunk) {
                                                executable.bytes.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                                            });
        if (!read.ok()) return read.error();
        executables.push_back(std::move(executable));
    }
    return executables;
}

}  // namespace orvo::tool
