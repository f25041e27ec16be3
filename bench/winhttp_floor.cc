// The platform's floor for one installer download: the least a Windows program here can take to
// fetch a file over HTTPS with WinHTTP into a file on disk and to read that file back once
// through SHA-512. It shares no code with the updater and takes the fastest way known for each
// part:
//   - synchronous WinHTTP (no worker thread and completion event between the reads), reading
//     the body straight into a 256 KiB buffer without asking first how much is available (under
//     Wine that question is answered one 16 KiB TLS record at a time); under Wine, buffers of
//     64 KiB to 1 MiB, a writer thread beside the reads and reads of what is available were
//     measured too, and none was faster beyond the noise of a shared machine;
//   - libgcrypt's SHA-512 over 1 MiB reads of the file (about twice as fast as Windows' own
//     BCrypt under Wine; a mapped view of the file was slower than the reads).
//
//   orvo_winhttp_floor.exe HOST PORT PATH OUTPUT [EXPECTED_SHA512_HEX]
//
// Prints one line: "bytes=N download_ms=D hash_ms=H sha512=HEX". Exit code 0 when the download
// succeeded (and the digest is the expected one, when given), 1 otherwise.
#include <windows.h>
#include <winhttp.h>

#include <gcrypt.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr DWORD kReadSize = 256 * 1024;
constexpr DWORD kHashReadSize = 1 << 20;

int failed(const char* what, unsigned long code) {
    std::fprintf(stderr, "orvo_winhttp_floor: %s failed with %lu\n", what, code);
    return 1;
}

double milliseconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Downloads https://host:port/path into `output`, flushed to disk as the updater flushes its
// staged copy; gives the byte count, or -1.
long long download(const wchar_t* host, INTERNET_PORT port, const wchar_t* path, const wchar_t* output) {
    std::vector<unsigned char> buffer(kReadSize);
    HINTERNET session = WinHttpOpen(L"orvo-winhttp-floor", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) return failed("WinHttpOpen", GetLastError()), -1;
    HINTERNET connection = WinHttpConnect(session, host, port, 0);
    HINTERNET request = connection ? WinHttpOpenRequest(connection, L"GET", path, nullptr, WINHTTP_NO_REFERER,
                                                        WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE)
                                   : nullptr;
    long long total = -1;
    DWORD status = 0;
    DWORD size = sizeof(status);
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!request) {
        failed("WinHttpOpenRequest", GetLastError());
    } else if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
        failed("WinHttpSendRequest", GetLastError());
    } else if (!WinHttpReceiveResponse(request, nullptr)) {
        failed("WinHttpReceiveResponse", GetLastError());
    } else if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                    WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) ||
               status != 200) {
        failed("the request (HTTP status)", status);
    } else if ((file = CreateFileW(output, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                   nullptr)) == INVALID_HANDLE_VALUE) {
        failed("CreateFileW", GetLastError());
    } else {
        total = 0;
        for (;;) {
            DWORD got = 0;
            if (!WinHttpReadData(request, buffer.data(), kReadSize, &got)) {
                total = -1;
                failed("WinHttpReadData", GetLastError());
                break;
            }
            if (got == 0) break;
            DWORD written = 0;
            if (!WriteFile(file, buffer.data(), got, &written, nullptr) || written != got) {
                total = -1;
                failed("WriteFile", GetLastError());
                break;
            }
            total += got;
        }
        if (!FlushFileBuffers(file) && total >= 0) total = -1, failed("FlushFileBuffers", GetLastError());
        CloseHandle(file);
    }
    if (request) WinHttpCloseHandle(request);
    if (connection) WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);
    return total;
}

// One pass over the file through libgcrypt's SHA-512; gives the lowercase hex digest, or "".
std::string sha512File(const wchar_t* name) {
    HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed("CreateFileW", GetLastError()), "";
    std::vector<unsigned char> buffer(kHashReadSize);
    gcry_md_hd_t hash = nullptr;
    bool ok = gcry_md_open(&hash, GCRY_MD_SHA512, 0) == 0;
    while (ok) {
        DWORD got = 0;
        if (!ReadFile(file, buffer.data(), kHashReadSize, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        gcry_md_write(hash, buffer.data(), got);
    }
    unsigned char digest[64] = {};
    if (ok) std::memcpy(digest, gcry_md_read(hash, GCRY_MD_SHA512), sizeof(digest));
    if (hash) gcry_md_close(hash);
    CloseHandle(file);
    if (!ok) return failed("the SHA-512 pass", GetLastError()), "";
    std::string hex;
    char pair[3];
    for (unsigned char byte : digest) {
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        hex += pair;
    }
    return hex;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: orvo_winhttp_floor.exe HOST PORT PATH OUTPUT [EXPECTED_SHA512_HEX]\n");
        return 2;
    }
    if (!gcry_check_version(GCRYPT_VERSION)) return failed("gcry_check_version", 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    const auto port = static_cast<INTERNET_PORT>(std::wcstoul(argv[2], nullptr, 10));

    LARGE_INTEGER start, downloaded, hashed;
    QueryPerformanceCounter(&start);
    const long long bytes = download(argv[1], port, argv[3], argv[4]);
    QueryPerformanceCounter(&downloaded);
    if (bytes < 0) return 1;
    const std::string digest = sha512File(argv[4]);
    QueryPerformanceCounter(&hashed);
    if (digest.empty()) return 1;

    std::printf("bytes=%lld download_ms=%.0f hash_ms=%.0f sha512=%s\n", bytes, milliseconds(start, downloaded),
                milliseconds(downloaded, hashed), digest.c_str());
    if (argc == 6) {
        char expected[129] = {};
        std::snprintf(expected, sizeof(expected), "%ls", argv[5]);
        if (digest != expected) {
            std::fprintf(stderr, "orvo_winhttp_floor: SHA-512 differs from the expected digest\n");
            return 1;
        }
    }
    return 0;
}
