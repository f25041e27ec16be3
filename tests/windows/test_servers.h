// The loopback servers that CTest starts for a test program (tests/origin/test-servers.sh), as
// the program sees them through ORVO_TEST_SERVERS: each server's state folder, its port, the
// requests it logged and the control file of the test origin.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::test {

// The state folder of one server ("origin", "untrusted", "proxy") or of the "release" files.
std::wstring serverFolder(const wchar_t* server);

// Empty when the server is not running.
std::string portOf(const wchar_t* server);
std::string originOf(const wchar_t* server, std::string_view host = "127.0.0.1");

// Every request the server logged, oldest first.
std::vector<nlohmann::json> logOf(const wchar_t* server);
// The entries after the first `mark`: what a test caused when `mark` was the count at its start.
std::vector<nlohmann::json> entriesSince(const wchar_t* server, std::size_t mark);

// Replaces the test origin's control.json whole (origin.py reads it on every request); an empty
// text removes it. False when the file could not be put in place.
bool setControl(const std::string& json);

}  // namespace orvo::test
