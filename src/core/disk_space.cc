/*
 * Decides whether a disk has room for the installer and builds the error that names the folder and
 * the size, written as a rounded-up figure.
 */
#include "disk_space.h"

#include "text.h"

namespace orvo {

std::string sizeText(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1024, mib = kib * 1024, gib = mib * 1024;
    const auto roundedUp = [](std::uint64_t value, std::uint64_t unit) { return value / unit + (value % unit != 0); };
    if (bytes < mib) return std::to_string(roundedUp(bytes, kib)) + " KiB";
    if (bytes < gib) return std::to_string(roundedUp(bytes, mib)) + " MiB";
    // Splitting off the whole GiB keeps the multiplication by ten from overflowing. The rounded-up
    // remainder can carry: 1.99 GiB gives 10 + 10 = 20 tenths, shown as "2.0 GiB".
    const std::uint64_t tenths = bytes / gib * 10 + roundedUp(bytes % gib * 10, gib);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " GiB";
}

Error diskFullError(std::string_view folder, std::uint64_t installerSize) {
    return errorOf(errorKind::diskFull, {text::escapePathForMessage(folder), sizeText(installerSize)});
}

Status checkFreeSpace(std::uint64_t freeBytes, std::uint64_t installerSize, std::string_view folder) {
    if (freeBytes >= installerSize) return {};
    return diskFullError(folder, installerSize);
}

}  // namespace orvo
