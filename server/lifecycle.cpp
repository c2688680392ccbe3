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
#include "platform/ini.h"
#include "platform/platform.h"
#include "results/picture_pool.h"
#include "results/plate_result.h"
#include "server/client_table.h"
#include "server/server.h"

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

static void runWorker(void* slot) { static_cast<WorkerThreadSlot*>(slot)->startFunction(); }

WorkerThreadSlot workerThreadTable[WORKER_THREAD_SLOTS] = {
    {{0, 0}, acceptClient, 0, PLAT_PRIORITY_ABOVE_NORMAL, 1},
    {{0, 0}, selectClient, 0, PLAT_PRIORITY_HIGHEST, 1},
    {{0, 0}, nullptr, 0, 0, 0},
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
static PlatMutex lifecycleLock;
static const bool lifecycleLockReady = [] {
    platMutexInit(&lifecycleLock);
    return true;
}();
// Guarded by lifecycleLock.
static bool serverRunning = false;

static bool onWorkerThread(void) {
    for (const WorkerThreadSlot& w : workerThreadTable)
        if (w.enabled && platThreadIsCurrent(&w.thread)) return true;
    return false;
}

// Releases what every slot owns, clears the table and closes the server's
// sockets. Caller holds lifecycleLock and both threads have ended.
static void finishStop_locked(void) {
    for (WorkerThreadSlot& w : workerThreadTable)
        if (w.enabled) platThreadJoin(&w.thread);
    platMutexLock(&tableLock);
    int count = connectedCount.load();
    for (int i = 0; i < count; ++i) {
        ClientSlot* slot = &clientTable[i];
        platCloseSocket(slot->cameraSocket);
        closeOutputQueue(slot->outputQueue);
        releasePicture(slot);
        if (slot->whiteListFile != nullptr) std::fclose(slot->whiteListFile);
    }
    std::memset(clientTable, 0, sizeof clientTable);
    connectedCount.store(0);
    platMutexUnlock(&tableLock);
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

extern "C" DURIRERA_API int DURIRERA_CALL SocketInit(int port) {
    (void)lifecycleLockReady;
    if (onWorkerThread()) return DURIRERA_E_INIT_RUNNING;
    platMutexLock(&lifecycleLock);
    if (serverRunning && !serverStopping.load()) {
        platMutexUnlock(&lifecycleLock);
        return DURIRERA_E_INIT_RUNNING;
    }
    if (serverRunning) finishStop_locked();  // stopped from a callback earlier

    resetClientTable();
    writeLogLine(LOG_ALL, LOG_SERVER, "CPU采用小端模式\n");
    bool fromConfig = port <= 0;
    if (fromConfig && portFromConfig(&port) != 0) {
        platMutexUnlock(&lifecycleLock);
        return DURIRERA_E_INIT_CONFIG;
    }
    // Only the low 16 bits of the port number are used. Port 0 would make
    // the system pick a port no camera knows: a configured 0 (or a text that
    // is no number) counts as no port, an argument of 0x10000 as a bind
    // failure.
    uint16_t listenPort = static_cast<uint16_t>(port & 0xFFFF);
    if (listenPort == 0 && fromConfig) {
        platMutexUnlock(&lifecycleLock);
        return DURIRERA_E_INIT_CONFIG;
    }
    writeLogLine(LOG_INFO, LOG_SERVER, "DURIRERA start!\n");
    if (platNetStart() != PLAT_OK) {
        platMutexUnlock(&lifecycleLock);
        return DURIRERA_E_INIT_NETWORK;
    }
    int stage = 2;  // port 0 fails as a bind would
    int r = PLAT_E_OTHER;
    if (listenPort != 0) r = platListen(listenPort, LISTEN_BACKLOG, &listenSocket, &stage);
    if (r != PLAT_OK) {
        static const char* const lines[] = {"", "socket 错误\n", "绑定 错误\n", "监听 错误\n"};
        static const int results[] = {0, DURIRERA_E_INIT_SOCKET, DURIRERA_E_INIT_BIND, DURIRERA_E_INIT_LISTEN};
        writeLogLine(LOG_ERROR, LOG_SERVER, "%s", lines[stage]);
        // A socket that failed to bind or listen serves nothing: release it
        // and the socket library, so a later SocketInit starts clean.
        if (stage > 1 && listenPort != 0) platCloseSocket(listenSocket);
        platNetStop();
        platMutexUnlock(&lifecycleLock);
        return results[stage];
    }
    if (platWakerOpen(&receiveWaker) != PLAT_OK) {
        platCloseSocket(listenSocket);
        platNetStop();
        platMutexUnlock(&lifecycleLock);
        return DURIRERA_E_INIT_SOCKET;
    }
    if (platWakerOpen(&acceptWaker) != PLAT_OK) {
        platWakerClose(&receiveWaker);
        platCloseSocket(listenSocket);
        platNetStop();
        platMutexUnlock(&lifecycleLock);
        return DURIRERA_E_INIT_SOCKET;
    }
    serverStopping.store(0);
    for (WorkerThreadSlot& w : workerThreadTable) {
        if (w.enabled) platThreadStart(&w.thread, runWorker, &w, static_cast<size_t>(w.stackSize), w.priority);
    }
    serverRunning = true;
    platMutexUnlock(&lifecycleLock);
    return 0;
}

extern "C" DURIRERA_API int DURIRERA_CALL SocketClose(void) {
    if (onWorkerThread()) {
        // Called from a callback: ask the threads to end; the release
        // follows on an application thread (the next SocketClose or
        // SocketInit), since this thread cannot wait for itself.
        serverStopping.store(1);
        platWakerSignal(&acceptWaker);
        writeLogLine(LOG_ERROR, LOG_SERVER, "关闭设备网络SDK\n");
        return 0;
    }
    platMutexLock(&lifecycleLock);
    if (serverRunning) {
        serverStopping.store(1);
        platWakerSignal(&receiveWaker);
        platWakerSignal(&acceptWaker);
        finishStop_locked();
    }
    platMutexUnlock(&lifecycleLock);
    writeLogLine(LOG_ERROR, LOG_SERVER, "关闭设备网络SDK\n");
    return 0;
}
