/*
 * Picks the earlier of the overall deadline and the current phase's own limit, worked out afresh
 * from the recorded moments on each call.
 */
#include "send_limits.h"

#include <chrono>

#include "protocol.h"

namespace orvo {
namespace {

constexpr std::uint64_t milliseconds(std::chrono::seconds value) {
    return static_cast<std::uint64_t>(std::chrono::milliseconds(value).count());
}

}  // namespace

sendLimit limitWhileSending(const sendProgress& progress) {
    sendLimit limit{progress.deadline, sendLimitKind::deadline};
    if (progress.handshakeEnded) return limit;
    sendLimit phase{progress.started + milliseconds(kConnectTimeout), sendLimitKind::connect};
    if (progress.tcpConnected) {
        phase = {*progress.tcpConnected + milliseconds(kTlsHandshakeTimeout), sendLimitKind::handshake};
        if (progress.viaProxy) phase.at += milliseconds(kConnectTimeout);
    }
    // The strict comparison keeps the deadline on a tie: with both at 5000, the kind stays
    // deadline.
    return phase.at < limit.at ? phase : limit;
}

}  // namespace orvo
