// convertWhiteListFile on a temporary file holding the input: results are
// 0, -1 or -100, the message fits its buffer, every output line ends in
// CR LF, and no line of the output is longer than the converter's buffer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "whitelist/convert.h"

static std::string folder() {
    static std::string path = [] {
        char temp[512];
        if (platMakeTempFolder(temp, sizeof temp) != PLAT_OK) std::abort();
        return std::string(temp);
    }();
    return path;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string csv = folder() + "/input.csv";
    std::string txt = folder() + "/output.txt";
    FILE* f = platFileOpen(csv.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);

    char error[WHITELIST_ERROR_SIZE];
    std::memset(error, 'x', sizeof error);
    int r = convertWhiteListFile(csv.c_str(), txt.c_str(), error);
    if (r != 0 && r != -1 && r != -100) std::abort();
    if (r != 0 && std::memchr(error, '\0', sizeof error) == nullptr) std::abort();

    FILE* out = platFileOpen(txt.c_str(), "rb");
    if (out == nullptr) std::abort();
    std::string text;
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, out)) > 0) text.append(block, n);
    std::fclose(out);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos || end - start >= WHITELIST_LINE_SIZE) std::abort();
        start = end + 2;
    }
    return 0;
}
