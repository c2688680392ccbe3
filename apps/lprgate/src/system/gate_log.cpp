// lprgate: its own log.
#include "system/gate_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace {
std::mutex logLock;
FILE* logFile = nullptr;
}  // namespace

void gateLogOpen(const char* path) {
    std::lock_guard<std::mutex> hold(logLock);
    if (logFile == nullptr) logFile = std::fopen(path, "a");
}

void gateLogClose() {
    std::lock_guard<std::mutex> hold(logLock);
    if (logFile != nullptr) std::fclose(logFile);
    logFile = nullptr;
}

void gateLogV(const char* prefix, const char* format, va_list args) {
    char raw[2048];
    std::vsnprintf(raw, sizeof raw, format, args);
    // Camera names, plates and errors come from outside: a control byte in
    // them would end the line and forge the next one, so it is written
    // "\xNN" as the library's log writes it.
    static const char digits[] = "0123456789ABCDEF";
    char text[sizeof raw * 4];
    size_t n = 0;
    for (const char* p = raw; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) {
            text[n++] = '\\';
            text[n++] = 'x';
            text[n++] = digits[c >> 4];
            text[n++] = digits[c & 0x0F];
        } else {
            text[n++] = static_cast<char>(c);
        }
    }
    text[n] = '\0';
    std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::lock_guard<std::mutex> hold(logLock);
    std::fprintf(stderr, "[%s] %s%s\n", stamp, prefix, text);
    if (logFile != nullptr) {
        std::fprintf(logFile, "[%s] %s%s\n", stamp, prefix, text);
        std::fflush(logFile);
    }
}

void gateLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    gateLogV("", format, args);
    va_end(args);
}
