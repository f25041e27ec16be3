/*
 * Checks the sentence a user gets for a failed connection, chosen from an error code and the flags
 * collected by the certificate check. The cases run from codes that decide the text alone, through
 * codes whose text depends on the flags, to codes outside the table. Sentences are compared whole,
 * so a change of wording must be made here too.
 */
#include "connection_errors.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

constexpr char kCut[] = "the connection to the Orvo release server was cut off; try again";
// The advice about the clock belongs to the expiry reason: the case with only an untrusted
// authority and a wrong name ends without it.
constexpr char kClock[] =
    "the certificate of the Orvo release server was refused (the certificate has expired or is not yet valid); check "
    "that this computer's date, time and time zone are correct";

TEST(ConnectionErrors, EachCodeGivesItsSentence) {
    // Code 12157 shows what the flags do: with outsideValidity it gives kClock, with two other
    // flags it lists both reasons, and with none it gives the general advice. Code 12045 brings
    // the authority reason by itself, so adding outsideValidity yields two reasons, with the
    // validity one first. Unlisted codes keep their usual form: 4242 in decimal, 0x80090399 in
    // hexadecimal.
    const struct {
        std::uint32_t code;
        std::uint32_t flags;
        const char* text;
    } cases[] = {
        // A reset in the middle of the body, as the secure channel and as WinHTTP report it.
        {0x80090318, 0, kCut},
        {12030, 0, kCut},
        {10054, 0, kCut},
        {1236, 0, kCut},
        {12037, 0, kClock},
        {0x80090328, 0, kClock},
        {0x800B0101, 0, kClock},
        // The generic secure-channel failure, explained by what the certificate check saw.
        {12175, certificateFlag::outsideValidity, kClock},
        {12157, certificateFlag::outsideValidity, kClock},
        {12157, certificateFlag::untrustedAuthority | certificateFlag::wrongName,
         "the certificate of the Orvo release server was refused (the certificate authority is not trusted; the "
         "certificate does not name this host)"},
        {12045, certificateFlag::outsideValidity,
         "the certificate of the Orvo release server was refused (the certificate has expired or is not yet valid; the "
         "certificate authority is not trusted); check that this computer's date, time and time zone are correct"},
        {12157, 0,
         "the secure connection to the Orvo release server failed; check that this computer's date and time are "
         "correct and that no proxy or security program inspects HTTPS"},
        {12007, 0,
         "the name of the Orvo release server could not be found; check the internet connection and the DNS settings"},
        {11001, 0,
         "the name of the Orvo release server could not be found; check the internet connection and the DNS settings"},
        {12029, 0,
         "the Orvo release server refused the connection; it may be down or a firewall may block it, try again later"},
        {10061, 0,
         "the Orvo release server refused the connection; it may be down or a firewall may block it, try again later"},
        {12002, 0, "the Orvo release server did not respond in time"},
        {10065, 0, "the Orvo release server cannot be reached from this computer; check the internet connection"},
        {0x80090331, 0,
         "this computer and the Orvo release server have no TLS version or cipher in common; TLS 1.2 may be turned "
         "off on this computer"},
        // Flags the certificate check never sets say nothing.
        {12030, 0x80000000, kCut},
        // Outside the table: still a sentence, the code for support, as the system writes it.
        {0x80090399, 0, "the connection to the Orvo release server failed (Windows error 0x80090399)"},
        {4242, 0, "the connection to the Orvo release server failed (Windows error 4242)"},
    };
    for (const auto& c : cases) {
        // Several cases share a code, so the trace names the flags too. Both are printed in
        // hexadecimal: 12157 appears as 2f7d.
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " flags " << c.flags);
        EXPECT_EQ(connectionFailureText(c.code, c.flags), c.text);
    }
}

}  // namespace
}  // namespace orvo
