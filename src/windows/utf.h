// Texts for Windows calls. `utf` keeps the converted buffer alive for as long as the returned
// object lives, so it must outlive the call that receives get().
#pragma once

#include <string>
#include <string_view>

namespace orvo::win {

class utf {
public:
    explicit utf(std::string_view text);
    // Null when the text held a NUL character: it cannot be passed as one zero-terminated string.
    const wchar_t* get() const { return valid_ ? buffer_.c_str() : nullptr; }
    operator const wchar_t*() const { return get(); }

private:
    std::wstring buffer_;
    bool valid_ = true;
};

std::wstring wide(std::string_view text);
std::string narrow(std::wstring_view text);

}  // namespace orvo::win
