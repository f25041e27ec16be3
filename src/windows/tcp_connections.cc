#include "tcp_connections.h"

#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <iphlpapi.h>

#include <algorithm>
#include <cstring>

#include "procedures.h"

namespace orvo::win {
namespace {

// The table of one address family, owners included; empty on failure. The table may grow
// between asking its size and reading it, hence the retries.
std::vector<std::uint8_t> ownedTable(ULONG family) {
    std::vector<std::uint8_t> table;
    ULONG size = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD status = api::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                                                      TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
        if (status == NO_ERROR && !table.empty()) return table;
        if (status != ERROR_INSUFFICIENT_BUFFER && status != NO_ERROR) return {};
        table.assign(size + 1024, 0);
        size = static_cast<ULONG>(table.size());
    }
    return {};
}

}  // namespace

std::vector<tcpConnection> establishedConnections() {
    const DWORD self = GetCurrentProcessId();
    std::vector<tcpConnection> found;
    if (const auto table = ownedTable(AF_INET); !table.empty()) {
        const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
        for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
            const MIB_TCPROW_OWNER_PID& row = rows->table[i];
            if (row.dwOwningPid != self || row.dwState != MIB_TCP_STATE_ESTAB) continue;
            tcpConnection c;
            c.family = AF_INET;
            std::memcpy(c.localAddress.data(), &row.dwLocalAddr, 4);
            std::memcpy(c.remoteAddress.data(), &row.dwRemoteAddr, 4);
            c.localPort = static_cast<std::uint16_t>(row.dwLocalPort);
            c.remotePort = static_cast<std::uint16_t>(row.dwRemotePort);
            found.push_back(c);
        }
    }
    if (const auto table = ownedTable(AF_INET6); !table.empty()) {
        const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data());
        for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
            const MIB_TCP6ROW_OWNER_PID& row = rows->table[i];
            if (row.dwOwningPid != self || row.dwState != MIB_TCP_STATE_ESTAB) continue;
            tcpConnection c;
            c.family = AF_INET6;
            std::memcpy(c.localAddress.data(), row.ucLocalAddr, 16);
            std::memcpy(c.remoteAddress.data(), row.ucRemoteAddr, 16);
            c.localPort = static_cast<std::uint16_t>(row.dwLocalPort);
            c.remotePort = static_cast<std::uint16_t>(row.dwRemotePort);
            found.push_back(c);
        }
    }
    return found;
}

bool anyNewConnection(const std::vector<tcpConnection>& before, const std::vector<tcpConnection>& now) {
    return std::any_of(now.begin(), now.end(), [&before](const tcpConnection& c) {
        return std::find(before.begin(), before.end(), c) == before.end();
    });
}

}  // namespace orvo::win
