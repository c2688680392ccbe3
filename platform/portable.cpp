// The parts of the platform layer that are the same on every system: they
// use only the C library and platIsSeparator.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

int platFolderOfPath(const char* path, char* out, int outSize) {
    size_t end = 0;
    for (size_t i = 0; path[i] != '\0'; ++i)
        if (platIsSeparator(path[i])) end = i + 1;
    if (end + 1 > static_cast<size_t>(outSize)) return PLAT_E_OTHER;
    std::memcpy(out, path, end);
    out[end] = '\0';
    return static_cast<int>(end);
}

#ifndef _WIN32
// Windows converts the GBK path and opens it wide (win32.cpp).
FILE* platFileOpen(const char* path, const char* mode) { return std::fopen(path, mode); }
#endif

void platConsoleWrite(const char* text, size_t length) {
    std::fwrite(text, 1, length, stdout);
    std::fflush(stdout);
}
