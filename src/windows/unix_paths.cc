// The crypto library and its error library were written for Unix and look for configuration at
// fixed Unix paths while they initialise: /etc/gcrypt/fips_enabled, /etc/gcrypt/hwf.deny,
// /etc/gcrypt/random.conf, /proc/sys/crypto/fips_enabled and /proc/version. On Windows such a
// path names a folder at the root of the current drive (C:\etc\..., C:\proc\...), which any local
// user may create: a planted hwf.deny switches off the processor's hashing instructions for
// everyone who runs this program, a planted fips_enabled changes the library's mode, and an odd
// failure opening the proc file makes the library abort the process.
//
// This program never opens a path that begins with '/'. The C library functions through which
// those libraries reach files are wrapped at link time (--wrap, set in CMakeLists.txt for every
// program that links the Win32 layer): a path beginning with '/' is refused as absent (ENOENT),
// which the libraries take as "not configured", and every other path goes to the real function.
// Only plain references are redirected this way, so the list of functions must follow the
// libraries: check their undefined symbols with nm when a new version is taken.
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace {

bool refused(const char* path) {
    if (path == nullptr || path[0] != '/') return false;
    errno = ENOENT;
    return true;
}

}  // namespace

extern "C" {

FILE* __real_fopen(const char* path, const char* mode);
int __real_open(const char* path, int flags, ...);
int __real_access(const char* path, int mode);

FILE* __wrap_fopen(const char* path, const char* mode) {
    if (refused(path)) return nullptr;
    return __real_fopen(path, mode);
}

int __wrap_open(const char* path, int flags, ...) {
    if (refused(path)) return -1;
    // The permission argument is there only when a file may be created.
    int permission = 0;
    if (flags & _O_CREAT) {
        va_list rest;
        va_start(rest, flags);
        permission = va_arg(rest, int);
        va_end(rest);
    }
    return __real_open(path, flags, permission);
}

int __wrap_access(const char* path, int mode) {
    if (refused(path)) return -1;
    return __real_access(path, mode);
}

}  // extern "C"
