/*
 * Decides which registry texts are worth reading, which display name is the browser's, and which
 * of two versions is the higher one.
 */
#include "installed_product.h"

#include "case_fold.h"
#include "text.h"
#include "version.h"

namespace orvo {

bool registryTextSizeAccepted(std::uint32_t bytes) {
    return bytes >= kMinRegistryTextBytes && bytes <= kMaxRegistryTextBytes;
}

std::string registryText(std::u16string_view units) {
    return text::utf16ToUtf8(units.substr(0, units.find(u'\0')));
}

bool isBrowserDisplayName(std::string_view displayName) { return equalFold(displayName, kBrowserDisplayName); }

std::string higherInstalledVersion(std::string_view best, std::string_view candidate) {
    // A failed comparison and an equal version both keep `best`.
    const Result<int> order = compareVersions(candidate, best);
    return std::string(order.ok() && order.value() > 0 ? candidate : best);
}

}  // namespace orvo
