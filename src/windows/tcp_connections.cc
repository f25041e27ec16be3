/*
 * Lists this process's established TCP connections and tells whether a later list holds one that
 * an earlier list lacks. establishedConnections runs addEstablished once per address family; each
 * run fetches a raw table through ownedTable, filters its rows and appends to one shared vector. A
 * family whose table cannot be read adds nothing, so the result may hold the other family alone.
 */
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
        // The buffer gets 1024 bytes more than asked for, as room for rows added before the next
        // call, and size is raised to match so that the call may use them. The first pass has no
        // buffer, so it comes here even on success.
        table.assign(size + 1024, 0);
        size = static_cast<ULONG>(table.size());
    }
    return {};
}

void copyAddresses(const MIB_TCPROW_OWNER_PID& row, tcpConnection& c) {
    // Four of the sixteen bytes are filled; the rest stay zero, which comparing two connections
    // relies on.
    std::memcpy(c.localAddress.data(), &row.dwLocalAddr, 4);
    std::memcpy(c.remoteAddress.data(), &row.dwRemoteAddr, 4);
}

void copyAddresses(const MIB_TCP6ROW_OWNER_PID& row, tcpConnection& c) {
    std::memcpy(c.localAddress.data(), row.ucLocalAddr, 16);
    std::memcpy(c.remoteAddress.data(), row.ucRemoteAddr, 16);
}

// MIB_TCPTABLE_OWNER_PID for AF_INET, MIB_TCP6TABLE_OWNER_PID for AF_INET6.
template <class Table>
void addEstablished(ULONG family, DWORD owner, std::vector<tcpConnection>& found) {
    const std::vector<std::uint8_t> table = ownedTable(family);
    if (table.empty()) return;
    const auto* rows = reinterpret_cast<const Table*>(table.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
        const auto& row = rows->table[i];
        if (row.dwOwningPid != owner || row.dwState != MIB_TCP_STATE_ESTAB) continue;
        tcpConnection c;
        c.family = static_cast<int>(family);
        copyAddresses(row, c);
        // The port sits in the low 16 bits in network order: 443 reads as 0xBB01 on a
        // little-endian machine.
        c.localPort = static_cast<std::uint16_t>(row.dwLocalPort);
        c.remotePort = static_cast<std::uint16_t>(row.dwRemotePort);
        found.push_back(c);
    }
}

}  // namespace

std::vector<tcpConnection> establishedConnections() {
    std::vector<tcpConnection> found;
    addEstablished<MIB_TCPTABLE_OWNER_PID>(AF_INET, GetCurrentProcessId(), found);
    addEstablished<MIB_TCP6TABLE_OWNER_PID>(AF_INET6, GetCurrentProcessId(), found);
    return found;
}

bool anyNewConnection(const std::vector<tcpConnection>& before, const std::vector<tcpConnection>& now) {
    return std::any_of(now.begin(), now.end(), [&before](const tcpConnection& c) {
        return std::find(before.begin(), before.end(), c) == before.end();
    });
}

}  // namespace orvo::win
