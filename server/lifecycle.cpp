// SocketInit and SocketClose: the listening socket and the worker threads.
//
// Server states: stopped -> running (SocketInit) -> stopping (a stop was
// requested: by SocketClose on an application thread, which then waits for
// both threads and releases everything; or by SocketClose called from a
// callback on the receive thread, which only asks the threads to end, so
// that it never waits for itself) -> stopped (the next SocketClose or
// SocketInit on an application thread finishes the release).
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "DURIRera.h"
#include "link/output_queue.h"
#include "log/log.h"
#include "log/log_queue.h"
#include "platform/ini.h"
#include "platform/platform.h"
#include "results/picture_pool.h"
#include "table/delivery.h"
#include "table/client_table.h"
#include "server/server.h"
#include "server/slot_release.h"
#include "table/camera_events.h"

PlatSocket listenSocket;
std::atomic<int> serverStopping{0};
PlatWaker receiveWaker;
PlatWaker acceptWaker;

// A backlog of 5 overflows as soon as cameras connect faster than the accept
// thread wakes (even one camera after another from a fast client), and a
// dropped connection attempt costs the camera a second before it tries
// again; after a power cut all 200 come back at once. The queue holds the
// whole table.
enum { LISTEN_BACKLOG = 256 };

// The handle of each worker thread while it runs, stored by the thread
// itself as it begins (its record is filled in before it runs) and cleared
// once it is joined. SocketInit and SocketClose ask them before they take
// lifecycleLock (a callback on a worker thread must not wait for itself);
// the records in workerThreadTable are written by a start under that lock,
// so these copies are what other threads read.
static std::atomic<uintptr_t> runningWorker[WORKER_THREAD_SLOTS];

static void runWorker(void* slot) {
    WorkerThreadSlot* w = static_cast<WorkerThreadSlot*>(slot);
    runningWorker[w - workerThreadTable].store(w->thread.handle);
    w->startFunction();
}

WorkerThreadSlot workerThreadTable[WORKER_THREAD_SLOTS] = {
    {{0, 0}, acceptClient, 0, PLAT_PRIORITY_ABOVE_NORMAL, 1},
    {{0, 0}, selectClient, 0, PLAT_PRIORITY_HIGHEST, 1},
    {{0, 0}, deliveryThreadMain, 0, PLAT_PRIORITY_NORMAL, 0},  // enabled by zezavaSetDeliveryThread(1)
    {{0, 0}, nullptr, 0, 0, 0},
};

static std::atomic<int> waitMs{1000};
static std::atomic<int> silenceLimitMs{30000};

void serverSetTimingForTests(int wait, int silenceLimit) {
    waitMs.store(wait > 0 ? wait : 1000);
    silenceLimitMs.store(silenceLimit > 0 ? silenceLimit : 30000);
}
int serverWaitMs(void) { return waitMs.load(); }
int serverSilenceLimitMs(void) { return silenceLimitMs.load(); }

// Serialises SocketInit and SocketClose of application threads.
static PlatMutex lifecycleLock = PLAT_MUTEX_INIT;
// Guarded by lifecycleLock.
static bool serverRunning = false;
// The delivery options, as the next SocketInit uses them (lifecycleLock).
static bool deliveryThreadOption = false;
static bool answerAfterCallbackOption = false;

bool onWorkerThreadNumber(int number) {
    uintptr_t handle = runningWorker[number].load();
    PlatThread running = {handle, 1};
    return handle != 0 && platThreadIsCurrent(&running);
}

static bool onReceiveThread(void) { return onWorkerThreadNumber(RECEIVE_WORKER); }
static bool onDeliveryThread(void) { return onWorkerThreadNumber(DELIVERY_WORKER); }

static bool onWorkerThread(void) {
    for (int i = 0; i < WORKER_THREAD_SLOTS; ++i)
        if (onWorkerThreadNumber(i)) return true;
    return false;
}

// Releases what every slot owns, clears the table and closes the server's
// sockets. Caller holds lifecycleLock and both threads have ended.
static void finishStop_locked(void) {
    platMutexAssertHeld(&lifecycleLock, __func__);
    for (WorkerThreadSlot& w : workerThreadTable) {
        // The delivery thread comes after the threads that feed it.
        if (&w - workerThreadTable == DELIVERY_WORKER) deliveryProducersEnded();
        if (w.enabled) platThreadJoin(&w.thread);
        runningWorker[&w - workerThreadTable].store(0);
    }
    platMutexLock(&tableLock);
    // A stopping server reports no white-list ends.
    for (ClientSlot& slot : occupiedSlots_locked()) releaseSlot_locked(&slot, nullptr);
    for (ClientSlot& slot : clientTable) slot = ClientSlot{};
    connectedCount.store(0);
    platMutexUnlock(&tableLock);
    // Deliveries made by the release (and any a producer raced in) run
    // before the pictures' memory is freed.
    deliveryFinish();
    emptyPicturePool();
    platCloseSocket(listenSocket);
    platWakerClose(&receiveWaker);
    platWakerClose(&acceptWaker);
    platNetStop();
    serverRunning = false;
}

static int portFromConfig(int* port) {
    char value[256];
    if (iniReadString(CONFIG_FILE_PATH, "server:port", value, sizeof value) != INI_OK) return -1;
    *port = static_cast<int>(std::strtol(value, nullptr, 0));
    return 0;
}

// What a start has opened so far, in the order it opens them; a failed
// start closes them again in the reverse order (unwindStart).
enum StartProgress { OPENED_NOTHING, OPENED_NETWORK, OPENED_LISTENER, OPENED_RECEIVE_WAKER, OPENED_ACCEPT_WAKER };

static void unwindStart(int opened) {
    if (opened >= OPENED_ACCEPT_WAKER) platWakerClose(&acceptWaker);
    if (opened >= OPENED_RECEIVE_WAKER) platWakerClose(&receiveWaker);
    // A socket that failed to bind or listen serves nothing: it is released
    // with the socket library, so a later SocketInit starts clean.
    if (opened >= OPENED_LISTENER) platCloseSocket(listenSocket);
    if (opened >= OPENED_NETWORK) platNetStop();
}

// Opens the listening socket and the wakers and starts the worker threads.
// 0, or the export's result with *opened telling what is still to be
// closed. Caller holds lifecycleLock.
static int startServer_locked(int port, int* opened) {
    platMutexAssertHeld(&lifecycleLock, __func__);
    *opened = OPENED_NOTHING;
    if (serverRunning && !serverStopping.load()) return DURIRERA_E_INIT_RUNNING;
    if (serverRunning) finishStop_locked();  // stopped from a callback earlier

    resetClientTable();
    openCameraEvents();
    writeLogLine(LOG_ALL, LOG_SERVER, "CPU采用小端模式\n");
    bool fromConfig = port <= 0;
    if (fromConfig && portFromConfig(&port) != 0) return DURIRERA_E_INIT_CONFIG;
    // Only the low 16 bits of the port number are used. Port 0 would make
    // the system pick a port no camera knows: a configured 0 (or a text that
    // is no number) counts as no port, an argument of 0x10000 as a bind
    // failure.
    uint16_t listenPort = static_cast<uint16_t>(port & 0xFFFF);
    if (listenPort == 0 && fromConfig) return DURIRERA_E_INIT_CONFIG;
    writeLogLine(LOG_INFO, LOG_SERVER, "DURIRERA start!\n");
    if (platNetStart() != PLAT_OK) return DURIRERA_E_INIT_NETWORK;
    *opened = OPENED_NETWORK;

    int stage = 2;  // port 0 fails as a bind would
    int r = PLAT_E_OTHER;
    if (listenPort != 0) r = platListen(listenPort, LISTEN_BACKLOG, &listenSocket, &stage);
    if (r != PLAT_OK) {
        static const char* const lines[] = {"", "socket 错误\n", "绑定 错误\n", "监听 错误\n"};
        static const int results[] = {0, DURIRERA_E_INIT_SOCKET, DURIRERA_E_INIT_BIND, DURIRERA_E_INIT_LISTEN};
        writeLogLine(LOG_ERROR, LOG_SERVER, "%s", lines[stage]);
        if (stage > 1 && listenPort != 0) *opened = OPENED_LISTENER;
        return results[stage];
    }
    *opened = OPENED_LISTENER;
    if (platWakerOpen(&receiveWaker) != PLAT_OK) return DURIRERA_E_INIT_SOCKET;
    *opened = OPENED_RECEIVE_WAKER;
    if (platWakerOpen(&acceptWaker) != PLAT_OK) return DURIRERA_E_INIT_SOCKET;
    *opened = OPENED_ACCEPT_WAKER;
    const DeliveryServer threads = {&receiveWaker, &serverStopping, onDeliveryThread, onReceiveThread};
    deliveryPrepare(&threads, deliveryThreadOption, answerAfterCallbackOption);
    workerThreadTable[DELIVERY_WORKER].enabled = deliveryThreadActive() ? 1 : 0;
    if (deliveryThreadOption && !deliveryThreadActive()) return DURIRERA_E_INIT_SOCKET;

    // The log thread runs for the whole run: no line of the server's
    // threads starts or joins one.
    keepLogThread(1);
    serverStopping.store(0);
    for (WorkerThreadSlot& w : workerThreadTable) {
        if (w.enabled) platThreadStart(&w.thread, runWorker, &w, static_cast<size_t>(w.stackSize), w.priority);
    }
    serverRunning = true;
    return DURIRERA_OK;
}

extern "C" DURIRERA_API int DURIRERA_CALL SocketInit(int port) {
    if (onWorkerThread()) return DURIRERA_E_INIT_RUNNING;
    platMutexLock(&lifecycleLock);
    int opened = OPENED_NOTHING;
    int result = startServer_locked(port, &opened);
    if (result != 0) unwindStart(opened);
    platMutexUnlock(&lifecycleLock);
    return result;
}

extern "C" DURIRERA_API int DURIRERA_CALL SocketClose(void) {
    if (onWorkerThread()) {
        // Called from a callback: ask the threads to end; the release
        // follows on an application thread (the next SocketClose or
        // SocketInit), since this thread cannot wait for itself. The
        // cameras' left events are delivered here, so that none comes
        // after this call returns.
        serverStopping.store(1);
        platWakerSignal(&acceptWaker);
        platWakerSignal(&receiveWaker);
        deliveryWakeForStop();
        if (onReceiveThread()) leaveAllCameras();
        writeLogLine(LOG_ERROR, LOG_SERVER, "关闭设备网络SDK\n");
        keepLogThread(0);
        return DURIRERA_OK;
    }
    platMutexLock(&lifecycleLock);
    if (serverRunning) {
        serverStopping.store(1);
        platWakerSignal(&receiveWaker);
        platWakerSignal(&acceptWaker);
        deliveryWakeForStop();
        finishStop_locked();
    }
    platMutexUnlock(&lifecycleLock);
    writeLogLine(LOG_ERROR, LOG_SERVER, "关闭设备网络SDK\n");
    // The lines of the run are in their files when SocketClose returns
    // (unless the disk stalls: flushLog gives up after a while).
    flushLog();
    endLogThread();
    return DURIRERA_OK;
}

// The delivery options take effect at the next SocketInit; they cannot
// change under a running server (nor from one of its threads).
static int setDeliveryOption(bool* option, int on) {
    if (on != 0 && on != 1) return DURIRERA_E_ARGUMENT;
    if (onWorkerThread()) return DURIRERA_E_INIT_RUNNING;
    platMutexLock(&lifecycleLock);
    int result = DURIRERA_OK;
    if (serverRunning && serverStopping.load()) finishStop_locked();  // stopped from a callback earlier
    if (serverRunning) result = DURIRERA_E_INIT_RUNNING;
    else *option = on == 1;
    platMutexUnlock(&lifecycleLock);
    return result;
}

extern "C" DURIRERA_API int DURIRERA_CALL zezavaSetDeliveryThread(int on) {
    return setDeliveryOption(&deliveryThreadOption, on);
}

extern "C" DURIRERA_API int DURIRERA_CALL zezavaSetAcknowledgeAfterCallback(int on) {
    return setDeliveryOption(&answerAfterCallbackOption, on);
}
