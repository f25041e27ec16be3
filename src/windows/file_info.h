// What the disk says about a name, for the checks that only need to know what is there.
#pragma once

#include <string>

namespace orvo::win {

// True when `path` leads to something that is not a folder. The name is opened rather than asked
// for its attributes, so a link counts as what it points at; a folder opens too and is told
// apart. Attribute-only access does not collide with the share modes of a running browser.
bool isExistingFile(const std::wstring& path);

}  // namespace orvo::win
