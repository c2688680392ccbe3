// The daily log file and the console lines.
#ifndef DURIRERA_LOG_H
#define DURIRERA_LOG_H

#include <cstddef>

#include "platform/platform.h"

enum LogLevel { LOG_FATAL = 1, LOG_ERROR = 2, LOG_WARN = 3, LOG_INFO = 4, LOG_DEBUG = 5, LOG_TRACE = 6, LOG_ALL = 7 };
enum LogSource { LOG_SERVER = 1, LOG_CLIENT = 2, LOG_LED = 4 };

enum { LOG_LINE_SIZE = 2048, LOG_FOLDER_SIZE = 200 };

// Appends one line to the day's file when the level and source pass the
// settings. The formatted message is data: a '%' that reached it from a
// camera or a file is written as it stands, a control byte as "\xNN"
// (log/line_text.h). Lines over 2,047 bytes are cut.
void writeLogLine(int level, int source, const char* format, ...) PLAT_PRINTF(3, 4);
// Whether writeLogLine would write a line of this level and source now, so
// a caller can skip work that only such a line needs (a frame's hex text).
bool logLineWanted(int level, int source);

// Copies the current log folder (tests and the host program).
void copyLogFolder(char* out, size_t outSize);
// Restores the load-time settings: threshold 5, filter 7, folder undecided.
void resetLogSettings(void);

// Console (standard output) lines: formatted into a bounded buffer, control
// bytes written as "\xNN" (log/line_text.h).
void consolePrint(const char* format, ...) PLAT_PRINTF(1, 2);
// Every console line goes to standard output unless the application
// switched that off (zezavaEnableConsoleOutput(0)); resetConsoleOutput
// switches it on again (tests).
void resetConsoleOutput(void);
// Tests receive a copy of every console line, written or not.
typedef void (*ConsoleTap)(const char* text, size_t length);
void setConsoleTap(ConsoleTap tap);

#endif
