// Adds a test CA (a DER file) to the current user's Root store of the Wine prefix it runs in, so
// that WinHTTP trusts the test release origin. Only the test prefix runs this; the host's own
// trust store is never touched. The local machine's store does not take the certificate under
// Wine, and nothing is saved until the store is closed.
//   trust_test_ca.exe CA.der
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: trust_test_ca.exe CA.der\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::string der((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file && !file.eof()) {
        std::fprintf(stderr, "trust_test_ca: cannot read %ls\n", argv[1]);
        return 1;
    }
    if (der.empty()) {
        std::fprintf(stderr, "trust_test_ca: %ls is empty\n", argv[1]);
        return 1;
    }
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!store) {
        std::fprintf(stderr, "trust_test_ca: CertOpenStore failed with %lu\n", GetLastError());
        return 1;
    }
    const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                                        reinterpret_cast<const BYTE*>(der.data()),
                                                        static_cast<DWORD>(der.size()),
                                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    const DWORD addError = GetLastError();
    const BOOL closed = CertCloseStore(store, 0);
    if (!added) {
        std::fprintf(stderr, "trust_test_ca: CertAddEncodedCertificateToStore failed with %lu\n", addError);
        return 1;
    }
    if (!closed) {
        std::fprintf(stderr, "trust_test_ca: CertCloseStore failed with %lu\n", GetLastError());
        return 1;
    }
    return 0;
}
