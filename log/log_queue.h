// The log's queue and the log thread that empties it.
//
// writeLogLine assembles a line on the caller's thread and hands it here;
// the library's log thread appends it to the day's file and then hands it
// to the application's LogLineCallback. No thread that writes a line waits
// on a disk: the queue is a fixed ring in static storage (no allocation per
// line), and a line that finds it full is counted instead. The next line
// that finds room is preceded by one line that says how many were lost.
//
// While a server runs the log thread runs with it: SocketInit starts it and
// SocketClose, after the flush, ends and joins it, so no thread is started
// or joined on the receive thread. Outside a run it starts with the first
// line and ends when it has had nothing to do for a while (so it never pins
// the library: on Windows a thread holds the library loaded while it
// runs); the next line starts it again. Lines reach the file and the
// callback in the order they were queued. SocketClose and the process's
// orderly end flush the queue; the process's end joins the thread.
#ifndef DURIRERA_LOG_QUEUE_H
#define DURIRERA_LOG_QUEUE_H

#include <cstddef>

#include "DURIRera.h"
#include "platform/platform.h"

enum {
    LOG_QUEUE_SIZE = 1 << 19,     // bytes of the ring (lines and their 16-byte records)
    LOG_IDLE_END_MS = 2000,       // the log thread ends after this long without a line
    LOG_FLUSH_PATIENCE_MS = 2000  // a flush gives up when no line was written for this long
};

// Queues one assembled line (length bytes, at most LOG_LINE_SIZE - 1) for
// the file of `folder` on the date of `when`. Never waits on a disk.
void queueLogLine(int level, int source, const char* folder, const PlatLocalTime* when, const char* line,
                  size_t length);

// Waits until every line queued before the call is written (and handed to
// the callback). 0; -1 when the writing made no progress for
// LOG_FLUSH_PATIENCE_MS (a stalled disk: the lines stay queued and follow
// when it returns). On the log thread itself (a callback) it returns -1 at
// once.
int flushLog(void);

// SocketInit: the log thread runs (started now if need be) and does not end
// when idle. keep 0: it ends when idle again.
void keepLogThread(int keep);
// SocketClose, after the flush: the log thread ends now and is joined
// (one stuck in a callback or on a stalled disk is left to end by itself,
// and is joined later).
void endLogThread(void);

// The application's callback (null: none), for every line handed over
// from now on. Returns once no call of the previous callback is running
// (at once when called from inside it).
void setLogLineCallback(LogLineCallback callback);

// Tests: while held, the log thread writes nothing (as on a disk that
// stalls), so the queue fills. Lines lost since the hold began.
void holdLogWriterForTests(int hold);
unsigned long lostLogLinesForTests(void);

#endif
