// What a user reads when the HTTPS client fails below HTTP: one sentence per Windows error code
// that WinHTTP, the secure channel and the sockets under it report, so no bare number is shown.
// The client puts "GET <url>: " before it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvo {

// What the certificate check reported with a secure-channel failure (WinHTTP's
// WINHTTP_CALLBACK_STATUS_FLAG_* values; the Windows side checks that they agree).
namespace certificateFlag {
inline constexpr std::uint32_t revocationFailed = 0x01;
inline constexpr std::uint32_t invalid = 0x02;
inline constexpr std::uint32_t revoked = 0x04;
inline constexpr std::uint32_t untrustedAuthority = 0x08;
inline constexpr std::uint32_t wrongName = 0x10;
inline constexpr std::uint32_t outsideValidity = 0x20;
inline constexpr std::uint32_t wrongUsage = 0x40;
}  // namespace certificateFlag

// One sentence for `code`: a WinHTTP code (12001 and up), a secure-channel or certificate status
// (SEC_E_*, CERT_E_*, as the 32-bit value), a socket code (WSAE*) or a Win32 network code. A
// secure-channel failure with certificate flags names the certificate's problems in parentheses.
// A certificate outside its validity asks for the computer's clock to be checked: on a user's
// machine a wrong clock is the likely cause. A code outside the table still gets a sentence,
// with the code in it for support.
std::string connectionFailureText(std::uint32_t code, std::uint32_t certificateFlags = 0);

}  // namespace orvo
