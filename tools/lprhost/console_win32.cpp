// lprhost on Windows: the console in UTF-16.
//
// This file exists because a host program may use nothing of the library
// but its public header (the library's platform layer stays inside the
// library), while the Windows console shows GBK bytes right only when its
// code page is 936. Texts stay GBK inside lprhost; a console gets them as
// UTF-16 through WriteConsoleW, so Chinese shows right whatever the code
// page; a pipe or a file gets the GBK bytes as they are. Typed texts arrive
// in the console's input code page and are turned into GBK.
#include "text.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

std::wstring widen(UINT codePage, const std::string& text) {
    if (text.empty()) return std::wstring();
    int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::vector<wchar_t> wide(static_cast<size_t>(n));
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return std::wstring(wide.data(), wide.size());
}

std::string narrow(UINT codePage, const std::wstring& text) {
    if (text.empty()) return std::string();
    int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::vector<char> out(static_cast<size_t>(n));
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return std::string(out.data(), out.size());
}

const UINT gbkCodePage = 936;

}  // namespace

std::string gbkToTerminal(const std::string& gbk) { return gbk; }

std::string terminalToGbk(const std::string& typed) {
    UINT input = GetConsoleCP();
    if (input == 0 || input == gbkCodePage) return typed;
    return narrow(gbkCodePage, widen(input, typed));
}

void terminalWrite(const std::string& text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out != INVALID_HANDLE_VALUE && out != nullptr && GetConsoleMode(out, &mode)) {
        std::fflush(stdout);
        std::wstring wide = widen(gbkCodePage, text);
        DWORD written = 0;
        WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}
