// camsim program: readable lines.
#include "camsim/cli_print.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "common/gbk_text.h"
#include "platform/platform.h"

namespace camsim {

namespace {

// Formats each message into stack buffers, puts the local time and the speaker in front, and
// passes the finished line to the console in one call under printMutex, so threads only queue for
// the write. Both say functions go through sayV; cliSay alone drops its message while quietMode is
// set. Text conversion is the identity on Windows and a GBK/UTF-8 conversion elsewhere.
std::mutex printMutex;
std::atomic<bool> quietMode{false};

void sayV(const std::string& who, const char* format, va_list args) {
    char text[2048];
    std::vsnprintf(text, sizeof text, format, args);
    PlatLocalTime t;
    platLocalNow(&t);
    char line[2300];
    int n = std::snprintf(line, sizeof line, "%02d:%02d:%02d.%03d %s %s\n", t.hour, t.minute, t.second, t.millisecond,
                          who.c_str(), text);
    if (n < 0) return;
    // snprintf returns the length it wanted, not what it stored, so a cut line is clamped to the
    // 2299 characters present; its newline is lost.
    size_t length = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    std::lock_guard<std::mutex> lock(printMutex);
    platConsoleWrite(line, length);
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

#ifdef _WIN32
// The Windows console shows code page 936: the bytes go through unchanged.
std::string cliShow(const std::string& gbk) { return gbk; }

std::string cliWire(const std::string& typed) { return typed; }
#else
std::string cliShow(const std::string& gbk) { return gbkToUtf8(gbk); }

std::string cliWire(const std::string& typed) { return utf8ToGbk(typed); }
#endif

}  // namespace camsim
