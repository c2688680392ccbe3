// acceptClient: takes new camera connections into the table.
#include <cstring>

#include "link/output_queue.h"
#include "log/log.h"
#include "platform/platform.h"
#include "table/client_table.h"
#include "server/server.h"
#include "table/camera_events.h"

// Under tableLock: 1 when an occupied slot already holds this IP text.
static bool ipTextTaken_locked(const char* ipText) {
    platMutexAssertHeld(&tableLock, __func__);
    for (const ClientSlot& slot : occupiedSlots_locked())
        if (std::strcmp(slot.identity.ipText, ipText) == 0) return true;
    return false;
}

enum AcceptOutcome { ACCEPT_TAKEN, ACCEPT_NONE, ACCEPT_NO_RESOURCES };

// A connection turned away: the application hears of it on the receive
// thread, which is woken for it.
static void postRefusal(const char* ipText, int code, const char* text) {
    CameraEvent e;
    describeConnectionEvent(&e, ipText, DURIRERA_EVENT_REFUSED, code, text);
    postCameraEvent(&e);
    platWakerSignal(&receiveWaker);
}

// A pause after accept failed for lack of descriptors or memory: the
// connection stays pending, so trying again at once would only spin.
enum { ACCEPT_BACKOFF_MS = 100 };

// Takes one pending connection.
static AcceptOutcome acceptOne(void) {
    PlatSocket s;
    char ipText[16];
    uint32_t port = 0;
    int r = platAccept(listenSocket, &s, ipText, &port);
    if (r == PLAT_E_NO_RESOURCES) return ACCEPT_NO_RESOURCES;
    if (r != PLAT_OK) return ACCEPT_NONE;
    // The camera's output queue is taken before the lock.
    OutputQueue* queue = openOutputQueue(&receiveWaker);
    if (queue == nullptr) {
        platCloseSocket(s);
        writeLogLine(LOG_ERROR, LOG_SERVER, "%s发送队列内存不足，断开\n", ipText);
        return ACCEPT_TAKEN;
    }

    platMutexLock(&tableLock);
    if (communicateWay.load() == 1 && ipTextTaken_locked(ipText)) {
        platMutexUnlock(&tableLock);
        closeOutputQueue(queue);
        platCloseSocket(s);
        writeLogLine(LOG_WARN, LOG_SERVER, "设备重复！\n");
        postRefusal(ipText, DURIRERA_REFUSED_DUPLICATE, ipText);
        return ACCEPT_TAKEN;
    }
    int count = connectedCount.load();
    if (count >= CLIENT_TABLE_SIZE) {
        platMutexUnlock(&tableLock);
        closeOutputQueue(queue);
        platCloseSocket(s);
        writeLogLine(LOG_WARN, LOG_SERVER, "连接个数超出上限！\n");
        postRefusal(ipText, DURIRERA_REFUSED_TABLE_FULL, "");
        return ACCEPT_TAKEN;
    }
    ClientSlot* slot = &clientTable[count];
    *slot = ClientSlot{};
    slot->identity.remotePort = static_cast<int32_t>(port);
    slot->identity.admissionStatus = ADMISSION_CONNECTED;
    slot->identity.capabilityWord1 = 1;
    slot->identity.capabilityWord2 = 2;
    slot->link.peer.socket = s;
    slot->link.peer.queue = queue;
    std::memcpy(slot->identity.ipText, ipText, sizeof slot->identity.ipText);
    slot->link.lastDataMs = platMonotonicMs();
    static uint32_t lastConnection = 0;
    if (++lastConnection == 0) ++lastConnection;
    slot->link.connectionNumber = lastConnection;
    // The raised count publishes the finished slot to the receive thread.
    connectedCount.store(count + 1, std::memory_order_release);
    platMutexUnlock(&tableLock);
    platWakerSignal(&receiveWaker);
    return ACCEPT_TAKEN;
}

void acceptClient(void) {
    bool starved = false;  // within an episode of failures for lack of resources
    while (!serverStopping.load()) {
        AcceptOutcome outcome = acceptOne();
        if (outcome == ACCEPT_NO_RESOURCES) {
            if (!starved) {
                consolePrint("accept: out of resources, retrying every %d ms\n", ACCEPT_BACKOFF_MS);
                writeLogLine(LOG_ERROR, LOG_SERVER, "接受连接失败:资源不足,%dms后重试\n", ACCEPT_BACKOFF_MS);
            }
            starved = true;
            // On the stop waker only, so that SocketClose is not delayed.
            PlatPollEntry waker = {acceptWaker.readEnd, 0, 0};
            platPoll(&waker, 1, ACCEPT_BACKOFF_MS);
            if (waker.ready) platWakerDrain(&acceptWaker);
            continue;
        }
        if (starved) {
            writeLogLine(LOG_INFO, LOG_SERVER, "接受连接恢复\n");
            starved = false;
        }
        if (outcome == ACCEPT_TAKEN) continue;
        // Nothing pending: wait on the listening socket and the stop waker,
        // so a new camera is taken at once and a stop is seen at once. (A
        // wake-up every 10 ms cost 0.4 % of a core with no camera at all.)
        PlatPollEntry entries[2] = {{listenSocket, 0, 0}, {acceptWaker.readEnd, 0, 0}};
        platPoll(entries, 2, 1000);
        if (entries[1].ready) platWakerDrain(&acceptWaker);
    }
    consolePrint("acceptClient thread end!\n");
    writeLogLine(LOG_WARN, LOG_SERVER, "acceptClient线程退出！\n");
}
