// Lines for the process's standard output.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "log/line_text.h"
#include "log/log.h"
#include "platform/platform.h"

static std::atomic<ConsoleTap> consoleTap{nullptr};

void setConsoleTap(ConsoleTap tap) { consoleTap.store(tap); }

void consolePrint(const char* format, ...) {
    char text[LOG_LINE_SIZE];
    va_list args;
    va_start(args, format);
    int n = formatLineText(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    size_t length = static_cast<size_t>(n);
    platConsoleWrite(text, length);
    ConsoleTap tap = consoleTap.load();
    if (tap != nullptr) tap(text, length);
}
