// lprhost: GBK <-> terminal texts on Linux (an application's own small
// conversion; Windows: console_win32.cpp).
#include "text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <vector>

static std::string convert(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return in;
    std::vector<char> out(in.size() * 3 + 4);
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0 && outLeft > 0) {
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) break;
        *outPtr++ = '?';  // a byte that does not convert
        --outLeft;
        ++inPtr;
        --inLeft;
    }
    iconv_close(cd);
    return std::string(out.data(), static_cast<size_t>(outPtr - out.data()));
}

std::string gbkToTerminal(const std::string& gbk) { return convert("UTF-8", "GBK", gbk); }
std::string terminalToGbk(const std::string& typed) { return convert("GBK", "UTF-8", typed); }

void terminalWrite(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}
