/*
 * Builds installer payloads from a ready-made program by appending a settings block, and makes the
 * records that go with them: a release with the payload's real digest and size, and setup choices
 * that accept the embedded terms. A test can pack bytes with packStandin() and pass the same bytes
 * to releaseOf(). Registry entries belong to the user and not to one test, so they last until
 * removeStandinRegistration() deletes them.
 */
#include "standin_support.h"

#include <windows.h>


#include "base64.h"
#include "crypto.h"
#include "startup.h"
#include "test_support.h"
#include "time_stamp.h"
#include "utf.h"

namespace orvo::test {
namespace {

// Lowest byte first: 1048576, or 0x00100000, becomes the bytes 00 00 10 00.
void appendLittleEndian32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace

// The layout is image, zero padding, settings, the 8-byte mark ORVO-SI1 and two 4-byte lengths.
// Padding goes before the settings so that the mark and the lengths stay at the very end, whatever
// the size.
std::string packStandin(const standinSettings& settings, std::size_t size) {
    const std::string image = readFileBytes(testProgramFolder() + L"\\orvo-standin-installer.exe");
    std::string config = "version=" + settings.version + "\n";
    if (settings.exitCode) config += "exit-code=" + std::to_string(settings.exitCode) + "\n";
    if (settings.delayMs) config += "delay-ms=" + std::to_string(settings.delayMs) + "\n";
    if (settings.phaseDelayMs) config += "phase-delay-ms=" + std::to_string(settings.phaseDelayMs) + "\n";
    for (const std::string& name : settings.omit) config += "omit=" + name + "\n";
    if (!settings.requireTermsRevision.empty())
        config += "require-terms-revision=" + settings.requireTermsRevision + "\n";
    if (!settings.recordCommandLine.empty())
        config += "record-command-line=" + win::narrow(settings.recordCommandLine) + "\n";
    if (settings.noRegistry) config += "no-registry=1\n";

    std::string packed = image;
    const std::size_t fixed = image.size() + config.size() + 16;
    if (size > fixed) packed.append(size - fixed, '\0');
    packed += config;
    packed += "ORVO-SI1";
    // This is the length without the padding, so image and settings lengths do not add up to where
    // the mark begins in a padded file.
    appendLittleEndian32(packed, static_cast<std::uint32_t>(image.size()));
    appendLittleEndian32(packed, static_cast<std::uint32_t>(config.size()));
    return packed;
}

std::wstring buildPackedPayload() { return testProgramFolder() + L"\\orvo-standin-payload.exe"; }

setupOptions acceptedSetupOptions(const std::wstring& installFolder, std::uint64_t window) {
    setupOptions chosen;
    chosen.TermsAccepted = true;
    chosen.TermsRevision = win::embeddedTerms().revision;
    chosen.TermsSHA256 = win::embeddedTerms().sha256;
    chosen.AcceptedAt = nowTimeStamp();
    chosen.SecurityMode = "hardened";
    chosen.InstallDir = win::narrow(installFolder);
    chosen.Window = window;
    return chosen;
}

signedRelease releaseOf(const std::string& bytes, const std::string& version, const std::string& path) {
    signedRelease release;
    release.version = version;
    release.path = path;
    release.sha512 = encodeBase64(crypto::sha512(crypto::bytesOf(bytes)));
    release.size = static_cast<std::int64_t>(bytes.size());
    const std::int64_t now = currentUnixSeconds();
    // Issued a minute in the past, so the release is already valid at the moment it is checked.
    release.issuedAt = now - 60;
    release.expiresAt = now + 3600;
    return release;
}

std::wstring currentUserString(const std::wstring& key, const std::wstring& name) {
    wchar_t buffer[2048] = {};
    // The size is in bytes, not characters. A missing value, another type or a text that does not
    // fit gives an empty result.
    DWORD size = sizeof(buffer);
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS)
        return {};
    return buffer;
}

void setCurrentUserString(const std::wstring& key, const std::wstring& name, const std::wstring& value) {
    // The byte count includes the terminating null: "abc" is stored as 8 bytes.
    RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void removeStandinRegistration() {
    RegDeleteTreeW(HKEY_CURRENT_USER, kStandinUninstallKey);
    RegDeleteTreeW(HKEY_CURRENT_USER, kStandinProductKey);
}

}  // namespace orvo::test
