// lprgate: its own log (lprgate.log in the data folder's log folder),
// beside the library's. Never given secrets.
#ifndef LPRGATE_GATE_LOG_H
#define LPRGATE_GATE_LOG_H

#include <cstdarg>

void gateLogOpen(const char* path);
void gateLogClose();
// One line with the local time in front; also on standard error.
void gateLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with prefix between the time and the text (a part's own lines).
void gateLogV(const char* prefix, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

#endif
