// The log's ring of queued lines, the log thread, the flush.
#include "log/log_queue.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "log/log.h"
#include "log/log_settings.h"
#include "platform/platform.h"

namespace {

enum RecordKind : uint8_t {
    RECORD_LINE = 1,    // a line for the file and the callback
    RECORD_FOLDER = 2,  // the lines that follow go to this folder
    RECORD_LOST = 3     // how many lines found the ring full (an unsigned long)
};

// What stands in the ring before each record's bytes.
struct RecordHead {
    uint32_t length;  // bytes that follow
    int32_t level;
    int32_t source;
    uint16_t year;
    uint16_t millisecond;
    uint8_t month, day, hour, minute, second;
    uint8_t kind;
};

enum { BATCH_SIZE = 65536, WRITER_WAKE_MS = 250, EXIT_LOCK_PATIENCE_MS = 500 };
static_assert((LOG_QUEUE_SIZE & (LOG_QUEUE_SIZE - 1)) == 0, "the ring's size is a power of two");
static_assert(sizeof(RecordHead) + LOG_LINE_SIZE <= BATCH_SIZE, "a batch holds the longest record");

// Who empties the ring: nobody, the log thread, or a flushing caller (when
// no thread could be started, or the system ended the thread at exit).
enum Writer { WRITER_NONE, WRITER_THREAD, WRITER_CALLER };

// Guarded by logLock.
PlatMutex logLock = PLAT_MUTEX_INIT;
PlatCondition lineQueued = PLAT_CONDITION_INIT;   // the writer waits for lines
PlatCondition lineWritten = PLAT_CONDITION_INIT;  // flushes wait for the writer
unsigned char ring[LOG_QUEUE_SIZE];
uint64_t headPosition;     // where the next record goes (counts on, never wraps)
uint64_t tailPosition;     // the first record not yet in its file (the room before it is free)
uint64_t writtenPosition;  // every record before it is in its file and called back
unsigned long lostSinceLast;
unsigned long lostInAll;
char queuedFolder[LOG_FOLDER_SIZE];  // the folder of the last RECORD_FOLDER
int writer = WRITER_NONE;
bool writerWaiting;
bool writerHeld;

// The log thread's handle: published by the caller that moved writer from
// WRITER_NONE to WRITER_THREAD once the thread runs, and taken (joinable
// cleared) by whoever joins it.
PlatThread logThread;
bool logThreadJoinable;
// How the log thread ends: after LOG_IDLE_END_MS without a line, never
// while a server runs (SocketInit to SocketClose), or as soon as the ring
// is empty (SocketClose ends it so).
enum ThreadLife { LIFE_IDLE_END, LIFE_KEPT, LIFE_END_NOW };
int threadLife = LIFE_IDLE_END;

// Used only by whoever is the writer.
unsigned char batch[BATCH_SIZE];
char writerFolder[LOG_FOLDER_SIZE];
char lineText[LOG_LINE_SIZE + 64];

// How far the writer's files have got within its batch, record by record
// (each line flushed to its file): where a caller takes over at the
// process's end when the system ended the log thread in the middle of a
// batch, so no line is lost (the one line it was caught writing may stand
// twice).
std::atomic<uint64_t> filedPosition{0};

// The application's callback and whether the log thread is inside it:
// guarded by logLock, so that a new callback (or none) takes effect for
// every later line and the exchange waits for a call still running.
LogLineCallback logCallback = nullptr;
bool callingBack = false;
uintptr_t callingBackThread = 0;  // the thread inside the callback
std::atomic<int> processEnding{0};
// The running log thread's identity (0: none). Not a thread_local: a
// library unloaded and kept mapped keeps its thread-local blocks in a state
// the sanitizers' exit scan trips over.
std::atomic<uintptr_t> logThreadId{0};

bool onLogThread(void) { return logThreadId.load() == platCurrentThreadId(); }

const size_t HEAD_SIZE = sizeof(RecordHead);

size_t ringFree_locked(void) {
    platMutexAssertHeld(&logLock, __func__);
    return LOG_QUEUE_SIZE - static_cast<size_t>(headPosition - tailPosition);
}

void ringPut_locked(const void* data, size_t length) {
    platMutexAssertHeld(&logLock, __func__);
    size_t at = static_cast<size_t>(headPosition & (LOG_QUEUE_SIZE - 1));
    size_t first = length < LOG_QUEUE_SIZE - at ? length : LOG_QUEUE_SIZE - at;
    std::memcpy(ring + at, data, first);
    std::memcpy(ring, static_cast<const unsigned char*>(data) + first, length - first);
    headPosition += length;
}

void ringGet_locked(uint64_t position, void* out, size_t length) {
    platMutexAssertHeld(&logLock, __func__);
    size_t at = static_cast<size_t>(position & (LOG_QUEUE_SIZE - 1));
    size_t first = length < LOG_QUEUE_SIZE - at ? length : LOG_QUEUE_SIZE - at;
    std::memcpy(out, ring + at, first);
    std::memcpy(static_cast<unsigned char*>(out) + first, ring, length - first);
}

void putRecord_locked(uint8_t kind, int level, int source, const PlatLocalTime* when, const void* data, size_t length) {
    platMutexAssertHeld(&logLock, __func__);
    RecordHead head;
    std::memset(&head, 0, sizeof head);
    head.length = static_cast<uint32_t>(length);
    head.level = level;
    head.source = source;
    head.year = static_cast<uint16_t>(when->year);
    head.millisecond = static_cast<uint16_t>(when->millisecond);
    head.month = static_cast<uint8_t>(when->month);
    head.day = static_cast<uint8_t>(when->day);
    head.hour = static_cast<uint8_t>(when->hour);
    head.minute = static_cast<uint8_t>(when->minute);
    head.second = static_cast<uint8_t>(when->second);
    head.kind = kind;
    ringPut_locked(&head, sizeof head);
    ringPut_locked(data, length);
}

// Copies whole records from the tail into batch (their room stays taken
// until they are in their files). The bytes copied.
size_t takeBatch_locked(void) {
    platMutexAssertHeld(&logLock, __func__);
    size_t taken = 0;
    while (tailPosition + taken < headPosition) {
        RecordHead head;
        ringGet_locked(tailPosition + taken, &head, HEAD_SIZE);
        size_t whole = HEAD_SIZE + head.length;
        if (taken + whole > BATCH_SIZE) break;
        ringGet_locked(tailPosition + taken, batch + taken, whole);
        taken += whole;
    }
    return taken;
}

PlatLocalTime timeOf(const RecordHead& head) {
    return PlatLocalTime{head.year, head.month, head.day, head.hour, head.minute, head.second, head.millisecond};
}

// The text of a line or lost record into lineText (NUL-terminated); its
// length.
size_t recordText(const RecordHead& head, const unsigned char* data) {
    if (head.kind == RECORD_LINE) {
        std::memcpy(lineText, data, head.length);
        lineText[head.length] = '\0';
        return head.length;
    }
    unsigned long lost = 0;
    std::memcpy(&lost, data, sizeof lost);
    PlatLocalTime when = timeOf(head);
    size_t n = formatLogHead(lineText, sizeof lineText, &when, head.level, head.source);
    int m = std::snprintf(lineText + n, sizeof lineText - n, "日志队列已满，%lu行未写入\n", lost);
    return m > 0 ? n + static_cast<size_t>(m) : n;
}

// Appends the batch's lines (from ring position `from`) to their day's
// files: one open and close for each run of lines bound for the same file,
// one write for each line.
void writeBatchToFiles(uint64_t from, size_t length) {
    FILE* file = nullptr;
    char openPath[LOG_FOLDER_SIZE + 32] = "";
    for (size_t at = 0; at < length;) {
        RecordHead head;
        std::memcpy(&head, batch + at, HEAD_SIZE);
        const unsigned char* data = batch + at + HEAD_SIZE;
        at += HEAD_SIZE + head.length;
        if (head.kind == RECORD_FOLDER) {
            std::memcpy(writerFolder, data, head.length);
            writerFolder[head.length] = '\0';
            filedPosition.store(from + at);
            continue;
        }
        char path[LOG_FOLDER_SIZE + 32];
        std::snprintf(path, sizeof path, "%s%sReReziRodedu_%04d%02d%02d.log", writerFolder, platPathSeparatorText,
                      head.year, head.month, head.day);
        if (std::strcmp(path, openPath) != 0) {
            if (file != nullptr) std::fclose(file);
            std::snprintf(openPath, sizeof openPath, "%s", path);
            if (!platFolderExists(writerFolder)) platCreateFolderPath(writerFolder);
            file = platFileOpen(path, "ab+");
            // Unbuffered: each line goes to the file in one write, and no
            // stream buffer is left holding it when the system ends the
            // thread at exit (Windows).
            if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
        }
        // A file that cannot be opened loses its lines; the next run tries
        // again.
        if (file != nullptr) std::fwrite(lineText, 1, recordText(head, data), file);
        filedPosition.store(from + at);
    }
    if (file != nullptr) std::fclose(file);
}

// Hands the batch's lines to the callback, one call at a time with no
// lock held. Caller holds logLock (and holds it again on return).
void callBatchBack_locked(size_t length) {
    platMutexAssertHeld(&logLock, __func__);
    for (size_t at = 0; at < length;) {
        RecordHead head;
        std::memcpy(&head, batch + at, HEAD_SIZE);
        const unsigned char* data = batch + at + HEAD_SIZE;
        at += HEAD_SIZE + head.length;
        if (head.kind == RECORD_FOLDER) continue;
        LogLineCallback callback = logCallback;
        if (callback == nullptr || processEnding.load() != 0) return;
        recordText(head, data);
        callingBack = true;
        callingBackThread = platCurrentThreadId();
        platMutexUnlock(&logLock);
        callback(head.level, head.source, lineText);
        platMutexLock(&logLock);
        callingBack = false;
        platConditionWakeAll(&lineWritten);
    }
}

// Empties the ring as its writer. The log thread waits for lines and ends
// after LOG_IDLE_END_MS without any; a caller ends as soon as the ring is
// empty. Caller holds logLock (and holds it again on return).
void runWriter_locked(bool asThread) {
    platMutexAssertHeld(&logLock, __func__);
    int64_t idleSince = platMonotonicMs();
    for (;;) {
        bool empty = headPosition == tailPosition;
        if (empty || writerHeld) {
            // At the process's end an idle thread ends at once, to be joined;
            // a running server keeps it.
            bool idleLongEnough = (threadLife == LIFE_IDLE_END && platMonotonicMs() - idleSince >= LOG_IDLE_END_MS) ||
                                  threadLife == LIFE_END_NOW || processEnding.load() != 0;
            if (!asThread || (empty && idleLongEnough)) {
                if (asThread) threadLife = LIFE_IDLE_END;
                writer = WRITER_NONE;
                platConditionWakeAll(&lineWritten);
                return;
            }
            writerWaiting = true;
            platConditionWait(&lineQueued, &logLock, WRITER_WAKE_MS);
            writerWaiting = false;
            continue;
        }
        size_t length = takeBatch_locked();
        uint64_t from = tailPosition;
        uint64_t end = from + length;
        platMutexUnlock(&logLock);
        writeBatchToFiles(from, length);
        platMutexLock(&logLock);
        tailPosition = end;
        callBatchBack_locked(length);
        writtenPosition = end;
        platConditionWakeAll(&lineWritten);
        idleSince = platMonotonicMs();
    }
}

void logThreadMain(void*) {
    logThreadId.store(platCurrentThreadId());
    platMutexLock(&logLock);
    // A caller that took over meanwhile (the process's end) is the writer.
    if (writer == WRITER_THREAD) runWriter_locked(true);
    logThreadId.store(0);
    platMutexUnlock(&logLock);
}

// Takes the handle of an ended log thread to be joined; false when there is
// none (or it is this thread, or it still runs as the writer). Caller holds
// logLock.
bool takeEndedThread_locked(PlatThread* out) {
    platMutexAssertHeld(&logLock, __func__);
    if (writer == WRITER_THREAD || !logThreadJoinable || platThreadIsCurrent(&logThread)) return false;
    *out = logThread;
    logThreadJoinable = false;
    return true;
}

// Called by the one caller that moved writer to WRITER_THREAD: joins the
// thread before (it set WRITER_NONE as it ended), starts the next and
// publishes its handle.
void startLogThread(void) {
    PlatThread ended;
    platMutexLock(&logLock);
    bool joinEnded = logThreadJoinable;
    ended = logThread;
    logThreadJoinable = false;
    platMutexUnlock(&logLock);
    if (joinEnded) platThreadJoin(&ended);
    PlatThread started;
    bool ok = platThreadStart(&started, logThreadMain, nullptr, 0, PLAT_PRIORITY_NORMAL) == PLAT_OK;
    platMutexLock(&logLock);
    if (ok) {
        logThread = started;
        logThreadJoinable = true;
    } else {
        // No thread now: the lines wait; the next line tries again, and a
        // flush writes them itself.
        writer = WRITER_NONE;
    }
    platMutexUnlock(&logLock);
}

// Waits for the lines queued before the call; see flushLog. Caller holds
// logLock.
int flush_locked(void) {
    platMutexAssertHeld(&logLock, __func__);
    uint64_t target = headPosition;
    uint64_t seen = writtenPosition;
    int64_t lastProgress = platMonotonicMs();
    while (writtenPosition < target) {
        bool threadGone =
            writer == WRITER_THREAD && processEnding.load() != 0 && logThreadJoinable && platThreadHasEnded(&logThread);
        if ((writer == WRITER_NONE || threadGone) && !writerHeld) {
            // What the ended thread had already filed of its batch stays.
            if (threadGone && filedPosition.load() > tailPosition) tailPosition = filedPosition.load();
            writer = WRITER_CALLER;
            runWriter_locked(false);
            continue;
        }
        if (writtenPosition != seen) {
            seen = writtenPosition;
            lastProgress = platMonotonicMs();
        } else if (platMonotonicMs() - lastProgress >= LOG_FLUSH_PATIENCE_MS) {
            return -1;
        }
        platConditionWait(&lineWritten, &logLock, WRITER_WAKE_MS);
    }
    return 0;
}

// The process's orderly end writes what is still queued (without calling
// the application back: its code may be half torn down by now). On
// Windows the system has ended the log thread by then and the queue's
// lock may have gone with it: the lock is only tried for a while.
struct FlushAtProcessEnd {
    ~FlushAtProcessEnd() {
        processEnding.store(1);
        if (onLogThread()) return;  // exit() from a log callback: the writer is this thread
        int64_t until = platMonotonicMs() + EXIT_LOCK_PATIENCE_MS;
        while (!platMutexTryLock(&logLock)) {
            if (platMonotonicMs() >= until) return;
            platSleepMs(1);
        }
        flush_locked();
        // The log thread, idle now, ends and is joined (unless this is it,
        // unloading the library as it ends); one stuck in a callback or on
        // a stalled disk is left to the process's end.
        platConditionWakeAll(&lineQueued);
        int64_t patience = platMonotonicMs() + EXIT_LOCK_PATIENCE_MS;
        while (writer == WRITER_THREAD && !(logThreadJoinable && platThreadHasEnded(&logThread)) &&
               platMonotonicMs() < patience)
            platConditionWait(&lineWritten, &logLock, 50);
        PlatThread ended;
        bool join = writer == WRITER_NONE && takeEndedThread_locked(&ended);
        platMutexUnlock(&logLock);
        if (join) platThreadJoin(&ended);
    }
} flushAtProcessEnd;

}  // namespace

void queueLogLine(int level, int source, const char* folder, const PlatLocalTime* when, const char* line,
                  size_t length) {
    size_t folderLength = std::strlen(folder);
    platMutexLock(&logLock);
    bool newFolder = std::strcmp(folder, queuedFolder) != 0;
    size_t need = HEAD_SIZE + length;
    if (newFolder) need += HEAD_SIZE + folderLength;
    if (lostSinceLast > 0) need += HEAD_SIZE + sizeof lostSinceLast;
    if (ringFree_locked() < need) {
        ++lostSinceLast;
        ++lostInAll;
        platMutexUnlock(&logLock);
        return;
    }
    if (lostSinceLast > 0) {
        putRecord_locked(RECORD_LOST, LOG_WARN, LOG_SERVER, when, &lostSinceLast, sizeof lostSinceLast);
        lostSinceLast = 0;
    }
    if (newFolder) {
        putRecord_locked(RECORD_FOLDER, 0, 0, when, folder, folderLength);
        std::memcpy(queuedFolder, folder, folderLength + 1);
    }
    putRecord_locked(RECORD_LINE, level, source, when, line, length);
    bool start = writer == WRITER_NONE && !writerHeld;
    if (start && processEnding.load() != 0) {
        // After the process's end flushed, no thread is started any more
        // (it would outlive the end unjoined): the caller writes the line,
        // without the callback.
        writer = WRITER_CALLER;
        runWriter_locked(false);
        platMutexUnlock(&logLock);
        return;
    }
    if (start) writer = WRITER_THREAD;
    if (writerWaiting) platConditionWakeOne(&lineQueued);
    platMutexUnlock(&logLock);
    if (start) startLogThread();
}

void keepLogThread(int keep) {
    platMutexLock(&logLock);
    threadLife = keep ? LIFE_KEPT : LIFE_IDLE_END;
    bool start = keep && writer == WRITER_NONE && !writerHeld;
    if (start) writer = WRITER_THREAD;
    platMutexUnlock(&logLock);
    if (start) startLogThread();
}

void endLogThread(void) {
    if (onLogThread()) {
        keepLogThread(0);
        return;
    }
    platMutexLock(&logLock);
    threadLife = writer == WRITER_THREAD ? LIFE_END_NOW : LIFE_IDLE_END;
    platConditionWakeAll(&lineQueued);
    // One stuck in a callback or on a stalled disk ends later, by itself.
    int64_t patience = platMonotonicMs() + EXIT_LOCK_PATIENCE_MS;
    while (writer == WRITER_THREAD && platMonotonicMs() < patience) platConditionWait(&lineWritten, &logLock, 50);
    PlatThread ended;
    bool join = takeEndedThread_locked(&ended);
    platMutexUnlock(&logLock);
    if (join) platThreadJoin(&ended);
}

int flushLog(void) {
    if (onLogThread()) return -1;
    platMutexLock(&logLock);
    int r = flush_locked();
    platMutexUnlock(&logLock);
    return r;
}

void setLogLineCallback(LogLineCallback callback) {
    platMutexLock(&logLock);
    logCallback = callback;
    // A call of the previous callback still running ends first (unless
    // this is that call).
    while (callingBack && callingBackThread != platCurrentThreadId())
        platConditionWait(&lineWritten, &logLock, WRITER_WAKE_MS);
    platMutexUnlock(&logLock);
}

void holdLogWriterForTests(int hold) {
    platMutexLock(&logLock);
    writerHeld = hold != 0;
    if (writerHeld) lostInAll = 0;
    bool start = !writerHeld && writer == WRITER_NONE && headPosition != tailPosition;
    if (start) writer = WRITER_THREAD;
    platConditionWakeAll(&lineQueued);
    platMutexUnlock(&logLock);
    if (start) startLogThread();
}

unsigned long lostLogLinesForTests(void) {
    platMutexLock(&logLock);
    unsigned long n = lostInAll;
    platMutexUnlock(&logLock);
    return n;
}
