#include "setup_options.h"

#include <algorithm>
#include <optional>

#include "text.h"

namespace orvo {
namespace {


bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool hasForbiddenCharacter(std::string_view name) {
    for (std::size_t pos = 0; pos < name.size();) {
        std::size_t length = 0;
        const char32_t c = text::decodeUtf8(name, pos, length);
        pos += length;
        if (c < 0x20 || std::u32string_view(U"<>:\"|?*").find(c) != std::u32string_view::npos) return true;
    }
    return false;
}

// Windows opens the device, not a file, for these names whatever follows the first full stop.
// Only ASCII letters can upper-case onto the letters of these names, so ASCII casing suffices.
// The ports also answer to the superscript digits one to three, which Windows counts as digits.
bool isReservedDeviceName(std::string_view name) {
    std::string base(name.substr(0, name.find('.')));
    std::transform(base.begin(), base.end(), base.begin(), asciiUpper);
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;
    if (!base.starts_with("COM") && !base.starts_with("LPT")) return false;
    const std::string_view number = std::string_view(base).substr(3);
    if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
    return number == "\u00b9" || number == "\u00b2" || number == "\u00b3";
}

// The last character of a name, when it is white space that the trim at the start of validation
// would remove once the name ends the folder; control characters have their own message below.
bool endsInWhiteSpace(std::string_view name) {
    std::size_t start = name.size();
    while (start > 0 && (static_cast<unsigned char>(name[start - 1]) & 0xC0) == 0x80) --start;
    if (start > 0) --start;
    std::size_t length = 0;
    const char32_t last = text::decodeUtf8(name, start, length);
    return start + length == name.size() && last >= 0x20 && text::isUnicodeSpace(last);
}

std::optional<errorKind> segmentError(std::string_view name) {
    // A name ending in white space would lose it at the next validation once it ends the folder,
    // and with it a whole level, so it never reaches the normal form.
    if (name.empty() || name == "." || name == ".." || name.ends_with('.') || endsInWhiteSpace(name))
        return errorKind::invalidSegment;
    if (hasForbiddenCharacter(name)) return errorKind::forbiddenCharacter;
    if (isReservedDeviceName(name)) return errorKind::reservedName;
    return std::nullopt;
}

}  // namespace

Result<std::string> normalizeSetupDirectory(std::string_view folder) {
    std::string path(text::trimUnicodeSpace(folder));
    std::replace(path.begin(), path.end(), '/', '\\');
    if (path.size() < 4 || !isAsciiLetter(path[0]) || path[1] != ':' || path[2] != '\\')
        return errorOf(errorKind::notDrivePath);

    while (!path.empty() && path.back() == '\\') path.pop_back();
    if (path.size() < 4 || text::utf16Length(path) > kMaxSetupDirectoryUnits) return errorOf(errorKind::notBelowRoot);

    std::string_view rest = std::string_view(path).substr(3);
    while (true) {
        const std::size_t end = rest.find('\\');
        if (const auto error = segmentError(rest.substr(0, end))) return errorOf(*error);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    path[0] = asciiUpper(path[0]);
    return path;
}

Result<setupOptions> validateSetupOptions(std::string_view expectedRevision, std::string_view expectedSha256,
                                          const setupOptions& options) {
    if (!options.TermsAccepted || options.AcceptedAt.isZero() || options.TermsRevision != expectedRevision ||
        options.TermsSHA256 != expectedSha256)
        return errorOf(errorKind::termsNotAccepted);
    if (options.SecurityMode != "normal" && options.SecurityMode != "hardened" && options.SecurityMode != "max")
        return errorOf(errorKind::noSecurityMode);
    auto folder = normalizeSetupDirectory(options.InstallDir);
    if (!folder) return folder.error();
    setupOptions valid = options;
    valid.InstallDir = std::move(folder.value());
    return valid;
}

Result<setupInstallerCall> setupInstallerArguments(std::string_view expectedRevision,
                                                   std::string_view expectedSha256, const setupOptions& options) {
    const auto valid = validateSetupOptions(expectedRevision, expectedSha256, options);
    if (!valid) return valid.error();
    setupInstallerCall call;
    call.arguments = {
        "/S",
        "/ORVO_SETUP=3",
        "/ORVO_TERMS_ACCEPTED=1",
        "/ORVO_TERMS_REVISION=" + valid->TermsRevision,
        "/ORVO_TERMS_SHA256=" + valid->TermsSHA256,
        "/ORVO_SECURITY_MODE=" + valid->SecurityMode,
        "/ORVO_SETUP_HWND=" + std::to_string(valid->Window),
        "/D=" + valid->InstallDir,
    };
    call.installFolder = valid->InstallDir;
    return call;
}

}  // namespace orvo
