/*
 * Reads the state that the test servers keep in files, so a test needs no connection to learn a
 * port or count requests. The other functions build their paths on serverFolder(), and a missing
 * file reads as empty text, which turns an absent server into an empty port or an empty log.
 */
#include "test_servers.h"

#include <windows.h>

#include <algorithm>

#include "test_support.h"

namespace orvo::test {

std::wstring serverFolder(const wchar_t* server) {
    const wchar_t* base = _wgetenv(L"ORVO_TEST_SERVERS");
    std::wstring path = L"Z:" + std::wstring(base ? base : L"/nonexistent");
    // ORVO_TEST_SERVERS holds a host path: /tmp/s and the server origin become Z:\tmp\s\origin.
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path + L"\\" + server;
}

std::string portOf(const wchar_t* server) {
    std::string port = readFileBytes(serverFolder(server) + L"\\port");
    while (!port.empty() && (port.back() == '\n' || port.back() == '\r')) port.pop_back();
    return port;
}

std::string originOf(const wchar_t* server, std::string_view host) {
    return "https://" + std::string(host) + ":" + portOf(server);
}

std::vector<nlohmann::json> logOf(const wchar_t* server) {
    std::vector<nlohmann::json> entries;
    const std::string text = readFileBytes(serverFolder(server) + L"\\requests.jsonl");
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        auto entry = nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
        // A line that is not whole JSON, such as one still being written, is left out instead of
        // throwing.
        if (!entry.is_discarded()) entries.push_back(std::move(entry));
        start = end + 1;
    }
    return entries;
}

std::vector<nlohmann::json> entriesSince(const wchar_t* server, std::size_t mark) {
    auto all = logOf(server);
    // A mark beyond the end gives no entries.
    return std::vector<nlohmann::json>(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end());
}

bool setControl(const std::string& json) {
    const std::wstring folder = serverFolder(L"origin");
    if (json.empty()) return DeleteFileW((folder + L"\\control.json").c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
    // Written beside the target and then moved over it, so the origin does not read a half-written
    // file.
    writeFileBytes(folder + L"\\control.json.tmp", json);
    return MoveFileExW((folder + L"\\control.json.tmp").c_str(), (folder + L"\\control.json").c_str(),
                       MOVEFILE_REPLACE_EXISTING);
}

}  // namespace orvo::test
