// lprgate: its own log.
#include "system/gate_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace {
std::mutex logLock;
FILE* logFile = nullptr;
std::string logPath;
long logLimit = 0;  // bytes; 0: never rotated
int logKeep = 0;
long logWritten = 0;
bool toJournal = false;

// lprgate.log -> .1 -> .2 ...; the oldest beyond logKeep goes. Under logLock.
void rotateLocked() {
    std::fclose(logFile);
    logFile = nullptr;
    std::remove((logPath + "." + std::to_string(logKeep)).c_str());
    for (int i = logKeep - 1; i >= 1; --i)
        std::rename((logPath + "." + std::to_string(i)).c_str(), (logPath + "." + std::to_string(i + 1)).c_str());
    std::rename(logPath.c_str(), (logPath + ".1").c_str());
    logFile = std::fopen(logPath.c_str(), "a");
    logWritten = 0;
}
}  // namespace

void gateLogOpen(const char* path, long maxBytes, int keep, bool journal) {
    std::lock_guard<std::mutex> hold(logLock);
    toJournal = journal;
    if (journal || logFile != nullptr) return;
    logPath = path;
    logLimit = maxBytes;
    logKeep = keep < 1 ? 1 : keep;
    logFile = std::fopen(path, "a");
    if (logFile != nullptr && std::fseek(logFile, 0, SEEK_END) == 0) logWritten = std::ftell(logFile);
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
    size_t length = 0;
    for (const char* p = raw; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) {
            text[length++] = '\\';
            text[length++] = 'x';
            text[length++] = digits[c >> 4];
            text[length++] = digits[c & 0x0F];
        } else {
            text[length++] = static_cast<char>(c);
        }
    }
    text[length] = '\0';
    std::lock_guard<std::mutex> hold(logLock);
    if (toJournal) {
        // The journal keeps the time itself.
        std::fprintf(stdout, "%s%s\n", prefix, text);
        std::fflush(stdout);
        return;
    }
    std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::fprintf(stderr, "[%s] %s%s\n", stamp, prefix, text);
    if (logFile != nullptr) {
        int n = std::fprintf(logFile, "[%s] %s%s\n", stamp, prefix, text);
        std::fflush(logFile);
        if (n > 0) logWritten += n;
        if (logLimit > 0 && logWritten >= logLimit) rotateLocked();
    }
}

void gateLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    gateLogV("", format, args);
    va_end(args);
}
