// lprgate: its own log (lprgate.log in the data folder's log folder,
// rotated by size), beside the library's; under systemd its lines go to
// standard output for the journal instead. Never given secrets.
#ifndef LPRGATE_GATE_LOG_H
#define LPRGATE_GATE_LOG_H

#include <cstdarg>

// path is rotated once it holds maxBytes (0: never), keeping keep old
// files (path.1 the newest). journal: no file, lines on standard output
// without the time.
void gateLogOpen(const char* path, long maxBytes, int keep, bool journal);
void gateLogClose();
// One line with the local time in front; also on standard error (not under
// the journal).
void gateLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with prefix between the time and the text (a part's own lines).
void gateLogV(const char* prefix, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

#endif
