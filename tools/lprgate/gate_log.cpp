// lprgate: its own log.
#include "gate_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace {
// Writes time-stamped lines to stderr and, while a file is open, to that file too, with one mutex
// guarding the file pointer and keeping threads' lines from mixing.
std::mutex logLock;
FILE* logFile = nullptr;
}  // namespace

void gateLogOpen(const char* path) {
    std::lock_guard<std::mutex> hold(logLock);
    // While a file is open a second path is ignored; gateLogClose must come first.
    if (logFile == nullptr) logFile = std::fopen(path, "a");
}

void gateLogClose() {
    std::lock_guard<std::mutex> hold(logLock);
    if (logFile != nullptr) std::fclose(logFile);
    logFile = nullptr;
}

void gateLog(const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 2,047 bytes.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::lock_guard<std::mutex> hold(logLock);
    std::fprintf(stderr, "[%s] %s\n", stamp, text);
    if (logFile != nullptr) {
        std::fprintf(logFile, "[%s] %s\n", stamp, text);
        std::fflush(logFile);
    }
}
