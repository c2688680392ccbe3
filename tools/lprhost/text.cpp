// lprhost: GBK <-> terminal texts on Linux (the tools' shared conversion;
// Windows: console_win32.cpp).
#include "text.h"

#include <cstdio>

#include "common/gbk_text.h"

std::string gbkToTerminal(const std::string& gbk) { return gbkToUtf8(gbk); }
std::string terminalToGbk(const std::string& typed) { return utf8ToGbk(typed); }

void terminalWrite(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}
