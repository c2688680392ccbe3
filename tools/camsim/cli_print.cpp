// camsim program: readable lines.
#include "camsim/cli_print.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace camsim {

namespace {

std::mutex printMutex;
std::atomic<bool> quietMode{false};

void sayV(const std::string& who, const char* format, va_list args) {
    char text[2048];
    std::vsnprintf(text, sizeof text, format, args);
    PlatLocalTime t;
    platLocalNow(&t);
    char line[2300];
    int n = std::snprintf(line, sizeof line, "%02d:%02d:%02d.%03d %s %s\n", t.hour, t.minute, t.second,
                          t.millisecond, who.c_str(), text);
    if (n < 0) return;
    size_t length = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    std::lock_guard<std::mutex> lock(printMutex);
    platConsoleWrite(line, length);
}

std::string convert(const std::string& in, int (*fn)(const char*, char*, int)) {
    std::vector<char> out(in.size() * 3 + 1);
    int n = fn(in.c_str(), out.data(), static_cast<int>(out.size()));
    return std::string(out.data(), static_cast<size_t>(n));
}

}  // namespace

void cliSetQuiet(bool quiet) { quietMode = quiet; }

void cliSay(const std::string& who, const char* format, ...) {
    if (quietMode) return;
    va_list args;
    va_start(args, format);
    sayV(who, format, args);
    va_end(args);
}

void cliSayImportant(const std::string& who, const char* format, ...) {
    va_list args;
    va_start(args, format);
    sayV(who, format, args);
    va_end(args);
}

std::string cliShow(const std::string& gbk) { return convert(gbk, platGbkToUtf8); }

std::string cliWire(const std::string& typed) { return convert(typed, platUtf8ToGbk); }

}  // namespace camsim
