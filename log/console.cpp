// Lines for the process's standard output.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "DURIRera.h"
#include "log/line_text.h"
#include "log/log.h"
#include "platform/platform.h"

// Formats each line once, escaped and bounded, then offers the same text to standard output and to
// the tap; both settings are atomics, read without a lock.
static std::atomic<ConsoleTap> consoleTap{nullptr};
// zezavaEnableConsoleOutput: 1 (the load-time value) writes the lines.
static std::atomic<int> consoleOutputOn{1};

void setConsoleTap(ConsoleTap tap) { consoleTap.store(tap); }

void consolePrint(const char* format, ...) {
    char text[LOG_LINE_SIZE];
    va_list args;
    va_start(args, format);
    int n = formatLineText(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    size_t length = static_cast<size_t>(n);
    if (consoleOutputOn.load() != 0) platConsoleWrite(text, length);
    // One load serves both the test and the call, so a concurrent setConsoleTap(nullptr) cannot
    // turn the call into a null one.
    ConsoleTap tap = consoleTap.load();
    if (tap != nullptr) tap(text, length);
}

void resetConsoleOutput(void) { consoleOutputOn.store(1); }

extern "C" DURIRERA_API int DURIRERA_CALL zezavaEnableConsoleOutput(int on) {
    // Other values leave the switch as it was.
    if (on != 0 && on != 1) return DURIRERA_E_ARGUMENT;
    consoleOutputOn.store(on);
    return DURIRERA_OK;
}
