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
    char text[2048];
    std::vsnprintf(text, sizeof text, format, args);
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
