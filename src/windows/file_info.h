// What the disk says about a name, for the checks that only need to know what is there.
#pragma once

#include <windows.h>

#include <string>

#include "result.h"

namespace orvo::win {

// What makes a file the same file whatever name leads to it: its volume and its index there.
struct fileIdentity {
    unsigned long volumeSerial = 0;
    unsigned long long fileIndex = 0;
    friend bool operator==(const fileIdentity&, const fileIdentity&) = default;
};

// The identity of the file `file` has open; the system's error when it cannot be asked.
Result<fileIdentity> identityOf(HANDLE file);

// True when `path` leads to something that is not a folder. The name is opened rather than asked
// for its attributes, so a link counts as what it points at; a folder opens too and is told
// apart. Attribute-only access does not collide with the share modes of a running browser.
bool isExistingFile(const std::wstring& path);

}  // namespace orvo::win
