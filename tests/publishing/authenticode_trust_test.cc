// Windows' own verdict on the Authenticode-signed executables that authenticode-test.sh leaves in
// ORVO_SIGNED_EXECUTABLES: WinVerifyTrust (the generic verify action, no revocation check)
// accepts both, and refuses a copy with one byte changed in its code and the unsigned build
// (ORVO_UNSIGNED_SETUP). Wine checks presence and digest only, not the chain or the usage:
// those are verify-exe's and osslsigncode's to judge. The test CA goes into this prefix's
// current-user Root store, never the host's.
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// Neither DLL is a KnownDLL: both are taken from System32 only.
HMODULE systemLibrary(const wchar_t* name) { return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

template <class Procedure>
Procedure procedure(const wchar_t* dll, const char* name) {
    const HMODULE module = systemLibrary(dll);
    return module ? reinterpret_cast<Procedure>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

std::wstring hostPath(const wchar_t* variable, const std::wstring& name = {}) {
    const wchar_t* value = _wgetenv(variable);
    std::wstring path = L"Z:" + std::wstring(value ? value : L"/nonexistent");
    if (!name.empty()) path += L"/" + name;
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

void trustTestCodeSigningCa() {
    const std::wstring caPath = hostPath(L"ORVO_SIGNED_EXECUTABLES", L"ca.der");
    std::ifstream file(caPath.c_str(), std::ios::binary);
    const std::string der((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(der.empty()) << "no ca.der beside the signed executables";
    const auto open = procedure<decltype(&CertOpenStore)>(L"crypt32.dll", "CertOpenStore");
    const auto add = procedure<decltype(&CertAddEncodedCertificateToStore)>(L"crypt32.dll", "CertAddEncodedCertificateToStore");
    const auto close = procedure<decltype(&CertCloseStore)>(L"crypt32.dll", "CertCloseStore");
    ASSERT_TRUE(open && add && close);
    HCERTSTORE store = open(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    ASSERT_NE(store, nullptr) << GetLastError();
    const BOOL added = add(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                           static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    const DWORD error = GetLastError();
    // Nothing is saved until the store is closed.
    ASSERT_TRUE(close(store, 0)) << GetLastError();
    ASSERT_TRUE(added) << error;
}

LONG verifyTrust(const std::wstring& path) {
    const auto winVerifyTrust = procedure<decltype(&WinVerifyTrust)>(L"wintrust.dll", "WinVerifyTrust");
    if (!winVerifyTrust) return -1;
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG result = winVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    winVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return result;
}

TEST(AuthenticodeTrust, WindowsAcceptsTheSignedExecutablesAndRefusesChangedOrUnsignedOnes) {
    trustTestCodeSigningCa();
    struct {
        std::wstring path;
        LONG expected;
    } const cases[] = {
        {hostPath(L"ORVO_SIGNED_EXECUTABLES", L"orvo-setup.exe"), ERROR_SUCCESS},
        {hostPath(L"ORVO_SIGNED_EXECUTABLES", L"orvo-updater.exe"), ERROR_SUCCESS},
        {hostPath(L"ORVO_SIGNED_EXECUTABLES", L"changed.exe"), static_cast<LONG>(TRUST_E_BAD_DIGEST)},
        {hostPath(L"ORVO_UNSIGNED_SETUP"), static_cast<LONG>(TRUST_E_NOSIGNATURE)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<unsigned long>(verifyTrust(c.path)), static_cast<unsigned long>(c.expected))
            << std::string(c.path.begin(), c.path.end());
    }
}

}  // namespace
