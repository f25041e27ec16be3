// The origin's files as they lie below its root on disk, named from the paths the clients ask
// for, so that what publish writes is always what the clients request.
#pragma once

#include <string>
#include <string_view>

#include "protocol.h"

namespace orvo::tool {

// The folder below the root that the origin serves as kDownloadFolder.
inline constexpr std::string_view kDownloadFolderName = kDownloadFolder.substr(1, kDownloadFolder.size() - 2);

// The manifest's name in that folder, as the manifest request names it.
inline constexpr std::string_view kManifestName =
    kManifestPathPrefix.substr(kDownloadFolder.size(), kManifestPathPrefix.find('?') - kDownloadFolder.size());
static_assert(kManifestPathPrefix.starts_with(kDownloadFolder));

// A file of that folder as the publisher is shown it, relative to the root ("download/latest.yml").
inline std::string inDownload(std::string_view name) {
    return std::string(kDownloadFolder.substr(1)) + std::string(name);
}

}  // namespace orvo::tool
