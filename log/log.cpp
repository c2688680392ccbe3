// The daily log file: levels, sources, folder and line layout.
#include "log/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "DURIRera.h"
#include "log/line_text.h"
#include "log/log_queue.h"
#include "log/log_settings.h"
#include "platform/platform.h"

namespace {
std::atomic<int> logLevelThreshold{5};
std::atomic<int> logSourceFilter{7};
// logFolder is replaced whole under its own small lock, so no line ever
// sees a half-written folder text.
char logFolder[LOG_FOLDER_SIZE];
}  // namespace

// The lock exists from the moment the library is loaded, so a line can be
// written before SocketInit and after SocketClose.
static PlatMutex logFolderLock = PLAT_MUTEX_INIT;

static const char* levelName(int level) {
    static const char* const names[] = {"[OTHER]", "[FATAL]", "[ERROR]", "[WARN]",
                                        "[INFO]",  "[DEBUG]", "[TRACE]", "[ALL]"};
    return level >= 1 && level <= 7 ? names[level] : names[0];
}

static const char* sourceName(int source) {
    switch (source) {
    case LOG_SERVER: return "(Server)";
    case LOG_CLIENT: return "(Client)";
    case LOG_LED: return "(LED)";
    default: return "(OTHER)";
    }
}

static bool sourcePasses(int filter, int source) {
    if (filter == 7) return true;
    if (source != LOG_SERVER && source != LOG_CLIENT && source != LOG_LED) return false;
    // Modes 1 to 6 are bit sets of sources 1, 2 and 4.
    return (filter & source) != 0;
}

void setLogFolder(const char* text) {
    platMutexLock(&logFolderLock);
    std::snprintf(logFolder, sizeof logFolder, "%s", text);
    platMutexUnlock(&logFolderLock);
}

void copyLogFolder(char* out, size_t outSize) {
    platMutexLock(&logFolderLock);
    std::snprintf(out, outSize, "%s", logFolder);
    platMutexUnlock(&logFolderLock);
}

void setLogLevel(int level) { logLevelThreshold.store(level); }

void setLogLevelAndFilter(int level, int filter) {
    logLevelThreshold.store(level);
    logSourceFilter.store(filter);
}

void resetLogSettings(void) {
    setLogLevelAndFilter(5, 7);
    setLogFolder("");
}

int joinLogFolder(const char* base, char* out, size_t outSize) {
    size_t n = std::strlen(base);
    const char* separator = n > 0 && platIsSeparator(base[n - 1]) ? "" : platPathSeparatorText;
    int written = std::snprintf(out, outSize, "%s%sLog", base, separator);
    return written >= 0 && static_cast<size_t>(written) < outSize ? 0 : -1;
}

int defaultLogFolder(char* out, size_t outSize) {
    char exe[1024];
    char folder[1024];
    if (platExecutablePath(exe, sizeof exe) < 0) return -1;
    if (platFolderOfPath(exe, folder, sizeof folder) < 0) return -1;
    return joinLogFolder(folder, out, outSize);
}

size_t formatLogHead(char* out, size_t outSize, const PlatLocalTime* when, int level, int source) {
    int n =
        std::snprintf(out, outSize, "[%04d-%02d-%02d %02d:%02d:%02d.%03d]%s%s: ", when->year, when->month, when->day,
                      when->hour, when->minute, when->second, when->millisecond, levelName(level), sourceName(source));
    if (n < 0) return 0;
    return static_cast<size_t>(n) < outSize ? static_cast<size_t>(n) : outSize - 1;
}

// The line is assembled here, on the caller's thread, from one reading of
// the clock and the folder; the log thread appends it (log/log_queue.h).
bool logLineWanted(int level, int source) {
    return level <= logLevelThreshold.load() && sourcePasses(logSourceFilter.load(), source);
}

void writeLogLine(int level, int source, const char* format, ...) {
    if (!logLineWanted(level, source)) return;

    char folder[LOG_FOLDER_SIZE];
    copyLogFolder(folder, sizeof folder);
    if (folder[0] == '\0') {
        // The log thread creates it with the first line it writes there.
        if (defaultLogFolder(folder, sizeof folder) != 0) return;
        setLogFolder(folder);
    }

    PlatLocalTime now;
    platLocalNow(&now);
    char line[LOG_LINE_SIZE];
    size_t head = formatLogHead(line, sizeof line, &now, level, source);
    va_list args;
    va_start(args, format);
    int length = formatLineText(line + head, sizeof line - head, format, args);
    va_end(args);
    if (length < 0) return;
    queueLogLine(level, source, folder, &now, line, head + static_cast<size_t>(length));
}
