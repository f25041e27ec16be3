#include <windows.h>

#include <cstdio>

int wmain() {
    std::fputs("not built yet\n", stderr);
    return 1;
}
