// acceptClient: takes new camera connections into the table.
#include <cstring>

#include "link/output_queue.h"
#include "log/log.h"
#include "platform/platform.h"
#include "server/client_table.h"
#include "server/server.h"

// Under tableLock: 1 when an occupied slot already holds this IP text.
static bool ipTextTaken_locked(const char* ipText) {
    int count = connectedCount.load();
    for (int i = 0; i < count; ++i)
        if (std::strcmp(clientTable[i].ipText, ipText) == 0) return true;
    return false;
}

// Takes one pending connection; false when none was pending.
static bool acceptOne(void) {
    PlatSocket s;
    char ipText[16];
    uint32_t port = 0;
    if (platAccept(listenSocket, &s, ipText, &port) != PLAT_OK) return false;
    // The camera's output queue is taken before the lock.
    OutputQueue* queue = openOutputQueue();
    if (queue == nullptr) {
        platCloseSocket(s);
        writeLogLine(LOG_ERROR, LOG_SERVER, "%s发送队列内存不足，断开\n", ipText);
        return true;
    }

    platMutexLock(&tableLock);
    if (communicateWay.load() == 1 && ipTextTaken_locked(ipText)) {
        platMutexUnlock(&tableLock);
        closeOutputQueue(queue);
        platCloseSocket(s);
        writeLogLine(LOG_WARN, LOG_SERVER, "设备重复！\n");
        return true;
    }
    int count = connectedCount.load();
    if (count >= CLIENT_TABLE_SIZE) {
        platMutexUnlock(&tableLock);
        closeOutputQueue(queue);
        platCloseSocket(s);
        writeLogLine(LOG_WARN, LOG_SERVER, "连接个数超出上限！\n");
        return true;
    }
    ClientSlot* slot = &clientTable[count];
    std::memset(slot, 0, sizeof *slot);
    slot->remotePort = static_cast<int32_t>(port);
    slot->admissionStatus = ADMISSION_CONNECTED;
    slot->capabilityWord1 = 1;
    slot->capabilityWord2 = 2;
    slot->cameraSocket = s;
    slot->outputQueue = queue;
    std::memcpy(slot->ipText, ipText, sizeof slot->ipText);
    slot->lastDataMs = platMonotonicMs();
    // The raised count publishes the finished slot to the receive thread.
    connectedCount.store(count + 1, std::memory_order_release);
    platMutexUnlock(&tableLock);
    platWakerSignal(&receiveWaker);
    return true;
}

void acceptClient(void) {
    while (!serverStopping.load()) {
        if (acceptOne()) continue;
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
