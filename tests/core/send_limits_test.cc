#include "send_limits.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(SendLimits, ConnectThenHandshakeWithinTheDeadline) {
    using enum sendLimitKind;
    constexpr std::uint64_t t = 1'000'000;  // when sending began
    const struct {
        sendProgress progress;
        sendLimit want;
    } cases[] = {
        // Resolving and connecting: 30 s from the start.
        {{.started = t, .deadline = t + 1'200'000}, {t + 30'000, connect}},
        // Connected: 10 s for the handshake from then, whether that is sooner or later.
        {{.started = t, .tcpConnected = t + 50, .deadline = t + 1'200'000}, {t + 10'050, handshake}},
        {{.started = t, .tcpConnected = t + 29'000, .deadline = t + 1'200'000}, {t + 39'000, handshake}},
        // Through a proxy the tunnel's own connect comes on top.
        {{.started = t, .tcpConnected = t + 50, .viaProxy = true, .deadline = t + 1'200'000}, {t + 40'050, handshake}},
        {{.started = t, .viaProxy = true, .deadline = t + 1'200'000}, {t + 30'000, connect}},
        // Sent: only the deadline is left.
        {{.started = t, .tcpConnected = t + 50, .handshakeEnded = true, .deadline = t + 1'200'000},
         {t + 1'200'000, deadline}},
        {{.started = t, .handshakeEnded = true, .deadline = t + 1'200'000}, {t + 1'200'000, deadline}},
        // A deadline that comes first wins; on a tie it is named.
        {{.started = t, .deadline = t + 3'000}, {t + 3'000, deadline}},
        {{.started = t, .tcpConnected = t + 1'000, .deadline = t + 5'000}, {t + 5'000, deadline}},
        {{.started = t, .deadline = t + 30'000}, {t + 30'000, deadline}},
    };
    for (const auto& c : cases) {
        const sendLimit got = limitWhileSending(c.progress);
        EXPECT_EQ(got, c.want) << "connected " << c.progress.tcpConnected.value_or(0) - t << " proxy "
                               << c.progress.viaProxy << " sent " << c.progress.handshakeEnded << ": got "
                               << got.at - t << " kind " << static_cast<int>(got.kind);
    }
    EXPECT_EQ(sendLimitMessage(connect), "connecting to the Orvo release server timed out");
    EXPECT_EQ(sendLimitMessage(handshake), "the TLS handshake with the Orvo release server timed out");
    EXPECT_EQ(sendLimitMessage(deadline), "the request to the Orvo release server timed out");
}

}  // namespace
}  // namespace orvo
