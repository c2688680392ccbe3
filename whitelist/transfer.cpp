// White-list transfer: set-up, data packets, the camera's replies, the
// heartbeat limit, the drop, and the end reported to the application.
#include "whitelist/transfer.h"

#include <cstdio>
#include <cstring>

#include "DURIRera.h"
#include "link/fields.h"
#include "link/sender.h"
#include "log/log.h"
#include "platform/md5.h"
#include "platform/platform.h"
#include "server/delivery.h"
#include "table/callbacks.h"
#include "table/client_table.h"

namespace {

void clearTransferFields(ClientSlot* slot) { slot->whiteList = WhiteListTransfer{}; }

void sendPacket(ClientSlot* slot, uint16_t index, uint8_t* payload, int length) {
    LinkMessage message;
    message.sequence = nextCommandSequence();
    message.command = WHITELIST_COMMAND;
    message.packetCount = static_cast<uint16_t>(slot->whiteList.packetCount);
    message.packetIndex = index;
    message.payloadLength = static_cast<uint16_t>(length);
    message.payload = payload;
    message.checksum = 0;
    sendLinkMessage(&message, &slot->link.peer);  // its outcome is not looked at
}

}  // namespace

int openWhiteListFile(const char* path, FILE** file, int32_t* size) {
    *file = nullptr;
    *size = 0;
    FILE* f = nullptr;
    int64_t length = 0;
    if (platOpenRegularFile(path, &f, &length) != PLAT_OK) return DURIRERA_E_WHITELIST_OPEN;
    if (length <= 0 || length > WHITELIST_MAX_SIZE) {
        std::fclose(f);
        return DURIRERA_E_WHITELIST_SIZE;
    }
    *file = f;
    *size = static_cast<int32_t>(length);
    return DURIRERA_OK;
}

void digestWhiteListFile(FILE* file, uint8_t digest[16]) {
    Md5Context context;
    bool ok = std::fseek(file, 0, SEEK_SET) == 0 && md5Begin(&context) == 0;
    uint8_t block[WHITELIST_MD5_BLOCK];
    size_t n;
    while (ok && (n = std::fread(block, 1, sizeof block, file)) > 0) ok = md5Update(&context, block, n) == 0;
    if (ok) ok = !std::ferror(file) && md5End(&context, digest) == 0;
    if (!ok) std::memset(digest, 0, 16);
    std::clearerr(file);
    std::fseek(file, 0, SEEK_SET);
}

void clearWhiteListTransfer_locked(ClientSlot* slot, FILE** previous) {
    platMutexAssertHeld(&tableLock, __func__);
    *previous = slot->whiteList.file;
    clearTransferFields(slot);
}

void startWhiteListTransfer_locked(ClientSlot* slot, FILE* file, int32_t size, const uint8_t digest[16],
                                   FILE** previous) {
    platMutexAssertHeld(&tableLock, __func__);
    *previous = slot->whiteList.file;
    clearTransferFields(slot);
    slot->whiteList.file = file;
    slot->whiteList.size = size;
    slot->whiteList.packetCount = static_cast<int32_t>((size + WHITELIST_CHUNK - 1) / WHITELIST_CHUNK + 1);
    slot->whiteList.packetIndex = 1;
    slot->whiteList.state = WHITELIST_STARTED;

    uint8_t payload[22] = {0, 0};
    writeBigU32(payload + 2, static_cast<uint32_t>(size));
    std::memcpy(payload + 6, digest, 16);
    sendPacket(slot, 0, payload, sizeof payload);
}

void sendWhiteListChunk_locked(ClientSlot* slot) {
    platMutexAssertHeld(&tableLock, __func__);
    if (slot->whiteList.file == nullptr) return;
    uint8_t payload[2 + WHITELIST_CHUNK];
    payload[0] = 0;
    payload[1] = 0;
    size_t n = std::fread(payload + 2, 1, WHITELIST_CHUNK, slot->whiteList.file);
    // All packets are out: a stray acknowledgement sends nothing more.
    if (slot->whiteList.packetIndex > slot->whiteList.packetCount - 1) return;
    sendPacket(slot, static_cast<uint16_t>(slot->whiteList.packetIndex), payload, static_cast<int>(2 + n));
    slot->whiteList.packetIndex += 1;
    slot->whiteList.bytesSent += static_cast<int32_t>(n);
    float share = static_cast<float>(slot->whiteList.bytesSent) / static_cast<float>(slot->whiteList.size);
    slot->whiteList.progress = static_cast<int32_t>(share * 100.0f);
}

void whiteListProgressEvent_locked(ClientSlot* slot, CameraEvent* e) {
    platMutexAssertHeld(&tableLock, __func__);
    e->event = 0;
    const WhiteListTransfer& t = slot->whiteList;
    if (t.size <= 0) return;
    // Reported when the next packet would carry the progress more than 5
    // points past the last report, and at the last packet.
    int64_t next = t.bytesSent + WHITELIST_CHUNK < t.size ? t.bytesSent + WHITELIST_CHUNK : t.size;
    int nextProgress = static_cast<int>(next * 100 / t.size);
    bool last = t.bytesSent >= t.size;
    if (!last && nextProgress - t.reportedProgress <= 5) return;
    slot->whiteList.reportedProgress = t.progress;
    describeCameraEvent(e, slot, DURIRERA_EVENT_WHITELIST, WHITELIST_SENDING, "");
    e->progress = t.progress;
}

void notifyWhiteListEnd_locked(ClientSlot* slot, WhiteListEnd* end) {
    platMutexAssertHeld(&tableLock, __func__);
    if (slot->whiteList.file != nullptr) {
        std::fclose(slot->whiteList.file);
        slot->whiteList.file = nullptr;
    }
    end->pending = 1;
    std::snprintf(end->name, sizeof end->name, "%s", cameraName(slot));
    end->progress = slot->whiteList.progress;
    end->state = slot->whiteList.state;
    describeCameraEvent(&end->event, slot, DURIRERA_EVENT_WHITELIST, end->state, "");
    end->event.progress = end->progress;
}

// The end's delivery (receive thread, or the delivery thread).
static void runWhiteListEnd(DeliveryItem* item) {
    const WhiteListEndItem& end = item->u.whiteListEnd;
    WhiteListProgressCallback callback = whiteListCallback.load();
    if (callback == nullptr) return;
    callback(end.camera, end.progress, end.state);
    writeLogLine(LOG_INFO, LOG_CLIENT, "Recv(%s):白名单导入进度:%d,导入状态:%d\n", end.camera, end.progress,
                 end.state);
}

void reportWhiteListEnd(const WhiteListEnd* end) {
    if (end == nullptr || !end->pending) return;
    deliverCameraEvent(&end->event);
    if (whiteListCallback.load() == nullptr) return;
    DeliveryItem item;
    std::memset(&item, 0, sizeof item);
    item.kind = DELIVERY_WHITELIST_END;
    item.run = runWhiteListEnd;
    std::snprintf(item.u.whiteListEnd.camera, sizeof item.u.whiteListEnd.camera, "%s", end->name);
    item.u.whiteListEnd.progress = end->progress;
    item.u.whiteListEnd.state = end->state;
    deliver(&item);
}

void handleWhiteListReply(const LinkMessage* message, ClientSlot* slot) {
    // A reply too short to hold its status word and result byte says nothing.
    FieldReader reply(message->payload, message->payloadLength);
    int status = reply.u16(0);
    int result = reply.u8(2);
    if (reply.isShort) return;
    bool last = message->packetIndex != 0 && message->packetIndex == message->packetCount - 1;
    WhiteListEnd end;
    std::memset(&end, 0, sizeof end);
    CameraEvent progress;
    std::memset(&progress, 0, sizeof progress);
    platMutexLock(&tableLock);
    if (status == 0 && result == 0 && !last) {
        slot->whiteList.state = WHITELIST_SENDING;
        slot->whiteList.waitCount = 0;
        int32_t before = slot->whiteList.packetIndex;
        sendWhiteListChunk_locked(slot);
        if (slot->whiteList.packetIndex != before) whiteListProgressEvent_locked(slot, &progress);
    } else if (status == 0 && result == 0) {
        slot->whiteList.state = WHITELIST_COMPLETE;
        slot->whiteList.waitCount = 0;
        notifyWhiteListEnd_locked(slot, &end);
    } else if (status == 0 && result == 1) {
        slot->whiteList.state = WHITELIST_FAILED;
        notifyWhiteListEnd_locked(slot, &end);
    } else if (status == 1 && (result == 0 || result == 1)) {
        slot->whiteList.state = WHITELIST_ENDED;
        notifyWhiteListEnd_locked(slot, &end);
    }
    platMutexUnlock(&tableLock);
    deliverCameraEvent(&progress);
    reportWhiteListEnd(&end);
}

void whiteListHeartbeatStep(ClientSlot* slot) {
    WhiteListEnd end;
    std::memset(&end, 0, sizeof end);
    platMutexLock(&tableLock);
    if (slot->whiteList.state == WHITELIST_STARTED) {
        slot->whiteList.waitCount += 1;
        if (slot->whiteList.waitCount >= 2) {
            slot->whiteList.state = WHITELIST_FAILED;
            notifyWhiteListEnd_locked(slot, &end);
        }
    }
    platMutexUnlock(&tableLock);
    reportWhiteListEnd(&end);
}

void whiteListDropStep_locked(ClientSlot* slot, WhiteListEnd* end) {
    platMutexAssertHeld(&tableLock, __func__);
    if (slot->whiteList.state != WHITELIST_STARTED && slot->whiteList.state != WHITELIST_SENDING) return;
    slot->whiteList.state = WHITELIST_FAILED;
    notifyWhiteListEnd_locked(slot, end);
}
