// ConfigA.ini of any bytes through the INI reader: the input is written to
// a file, and the three keys the library reads are looked up with roomy or
// tight buffers. Every result must be one of the reader's codes, and
// a value must come back terminated and within its buffer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ini.h"
#include "platform/platform.h"

static const std::string& configPath() {
    static const std::string path = [] {
        char folder[512];
        if (platMakeTempFolder(folder, sizeof folder) != PLAT_OK) std::abort();
        return std::string(folder) + platPathSeparatorText + "ConfigA.ini";
    }();
    return path;
}

static void lookUp(const char* key, int outSize) {
    char out[300];
    std::memset(out, 0x5A, sizeof out);
    int r = iniReadString(configPath().c_str(), key, out, outSize);
    if (r != INI_OK && r != INI_E_FILE && r != INI_E_KEY && r != INI_E_TOO_LONG) std::abort();
    // Nothing is written past the buffer it was given.
    for (int i = outSize; i < static_cast<int>(sizeof out); ++i)
        if (out[i] != 0x5A) std::abort();
    if (r == INI_OK && std::memchr(out, 0, static_cast<size_t>(outSize)) == nullptr) std::abort();
    if (r == INI_E_TOO_LONG && out[0] != '\0') std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = platFileOpen(configPath().c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    // Each lookup reads the file again: one buffer size per key and input
    // (as the library asks, tight, or one byte), chosen by the input's end.
    static const char* const keys[] = {"server:port", "path:logpath", "path:imgpath"};
    static const int sizes[] = {256, 8, 1};
    uint8_t pick = size > 0 ? data[size - 1] : 0;
    for (int k = 0; k < 3; ++k) lookUp(keys[k], sizes[(pick >> (2 * k)) % 3]);
    return 0;
}
