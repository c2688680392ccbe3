// White-list transfer: set-up, data packets, the camera's replies, the
// heartbeat limit, the drop, and the end reported to the application.
#include "whitelist/transfer.h"

#include <cstdio>
#include <cstring>

#include "DURIRera.h"
#include "link/fields.h"
#include "link/sender.h"
#include "log/log.h"
#include "platform/platform.h"
#include "table/delivery.h"
#include "table/callbacks.h"
#include "table/client_table.h"
#include "whitelist/list_buffer.h"

namespace {

// Gives nothing back: the list pointer is simply overwritten, so a caller must have taken it out
// first or the reference is lost.
void clearTransferFields(ClientSlot* slot) { slot->whiteList = WhiteListTransfer{}; }

// Reads packetCount from the slot, so the transfer's fields must be set before the first call. The
// narrowing casts lose nothing: a list of 2 MiB makes 2,099 packets, and the longest payload is
// 1,002 bytes.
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

void clearWhiteListTransfer_locked(ClientSlot* slot, WhiteListBuffer** previous) {
    platMutexAssertHeld(&tableLock, __func__);
    *previous = slot->whiteList.list;
    clearTransferFields(slot);
}

void startWhiteListTransfer_locked(ClientSlot* slot, WhiteListBuffer* list, WhiteListBuffer** previous) {
    platMutexAssertHeld(&tableLock, __func__);
    *previous = slot->whiteList.list;
    clearTransferFields(slot);
    int32_t size = list->size;
    slot->whiteList.list = list;
    slot->whiteList.size = size;
    // The chunks rounded up, plus one for the start message: 2,500 bytes give 3 + 1 = 4 packets,
    // with indexes 0 to 3.
    slot->whiteList.packetCount = static_cast<int32_t>((size + WHITELIST_CHUNK - 1) / WHITELIST_CHUNK + 1);
    slot->whiteList.packetIndex = 1;
    slot->whiteList.state = WHITELIST_STARTED;

    // Bytes 0 and 1 stay zero, 2 to 5 take the size in big-endian order and 6 to 21 the digest.
    uint8_t payload[22] = {0, 0};
    writeBigU32(payload + 2, static_cast<uint32_t>(size));
    std::memcpy(payload + 6, list->digest, 16);
    sendPacket(slot, 0, payload, sizeof payload);
}

// Sends the one packet that is due and moves the position on. Index and offset advance together:
// before packet k goes out, bytesSent is (k - 1) * 1000. Without a list, as after an end was
// collected, it returns with the slot unchanged, which handleWhiteListReply recognises by the
// unmoved packetIndex.
void sendWhiteListChunk_locked(ClientSlot* slot) {
    platMutexAssertHeld(&tableLock, __func__);
    const WhiteListBuffer* list = slot->whiteList.list;
    if (list == nullptr) return;
    // All packets are out: a stray acknowledgement sends nothing more.
    if (slot->whiteList.packetIndex > slot->whiteList.packetCount - 1) return;
    int32_t at = slot->whiteList.bytesSent;
    // The last chunk may be shorter: of 2,500 bytes, packet 3 starts at 2,000 and carries 500.
    int32_t n = list->size - at < WHITELIST_CHUNK ? list->size - at : static_cast<int32_t>(WHITELIST_CHUNK);
    uint8_t payload[2 + WHITELIST_CHUNK];
    payload[0] = 0;
    payload[1] = 0;
    std::memcpy(payload + 2, list->bytes + at, static_cast<size_t>(n));
    sendPacket(slot, static_cast<uint16_t>(slot->whiteList.packetIndex), payload, 2 + n);
    slot->whiteList.packetIndex += 1;
    slot->whiteList.bytesSent += n;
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
    // With 100,000 bytes a packet is one point. After packet 4 the next would reach 5, and 5 - 0
    // is not above 5, so nothing is reported; after packet 5 the next would reach 6, so progress 5
    // is reported and becomes the new base.
    if (!last && nextProgress - t.reportedProgress <= 5) return;
    slot->whiteList.reportedProgress = t.progress;
    describeCameraEvent(e, slot, DURIRERA_EVENT_WHITELIST, WHITELIST_SENDING, "");
    e->progress = t.progress;
}

void notifyWhiteListEnd_locked(ClientSlot* slot, WhiteListEnd* end) {
    platMutexAssertHeld(&tableLock, __func__);
    end->list = slot->whiteList.list;
    // The reference now belongs to end alone, so a later set-up or clear of this slot cannot hand
    // it out a second time. State and progress stay in the slot.
    slot->whiteList.list = nullptr;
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
    // Read again here, since the callback may have been taken away after the item was queued; the
    // local copy keeps the test and the call on the same pointer.
    WhiteListProgressCallback callback = whiteListCallback.load();
    if (callback == nullptr) return;
    callback(end.camera, end.progress, end.state);
    writeLogLine(LOG_INFO, LOG_CLIENT, "Recv(%s):白名单导入进度:%d,导入状态:%d\n", end.camera, end.progress, end.state);
}

void reportWhiteListEnd(WhiteListEnd* end) {
    if (end == nullptr) return;
    if (end->pending) {
        deliverCameraEvent(&end->event);
        if (whiteListCallback.load() != nullptr) {
            DeliveryItem item;
            std::memset(&item, 0, sizeof item);
            item.kind = DELIVERY_WHITELIST_END;
            item.run = runWhiteListEnd;
            // The item gets its own copy of the name and numbers, because end belongs to the
            // caller and may be gone when the delivery runs.
            std::snprintf(item.u.whiteListEnd.camera, sizeof item.u.whiteListEnd.camera, "%s", end->name);
            item.u.whiteListEnd.progress = end->progress;
            item.u.whiteListEnd.state = end->state;
            deliver(&item);
        }
    }
    // The report carries no list bytes: the reference goes back now.
    releaseWhiteList(end->list);
    // Keeps a second call with the same end from giving the reference back twice.
    end->list = nullptr;
}

// Each reply either moves the transfer one packet on or ends it. A combination of status and
// result outside the four branches changes nothing.
void handleWhiteListReply(const LinkMessage* message, ClientSlot* slot) {
    // A reply too short to hold its status word and result byte says nothing.
    FieldReader reply(message->payload, message->payloadLength);
    int status = reply.u16(0);
    int result = reply.u8(2);
    if (reply.isShort) return;
    // Index 0 answers the start message and is never the last. For 4 packets, the reply with index
    // 3 completes the transfer.
    bool last = message->packetIndex != 0 && message->packetIndex == message->packetCount - 1;
    WhiteListEnd end;
    // Zeroed so that a reply that ends nothing leaves pending 0 and list null, and
    // reportWhiteListEnd then has nothing to report or release.
    std::memset(&end, 0, sizeof end);
    CameraEvent progress;
    std::memset(&progress, 0, sizeof progress);
    platMutexLock(&tableLock);
    if (status == 0 && result == 0 && !last) {
        slot->whiteList.state = WHITELIST_SENDING;
        slot->whiteList.waitCount = 0;
        int32_t before = slot->whiteList.packetIndex;
        sendWhiteListChunk_locked(slot);
        // An unmoved index means no packet went out, so there is no new progress to tell.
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
    // The answers so far leave before the application hears anything.
    if (end.pending || progress.event != 0) sendHeldFrames(&slot->link.peer);
    deliverCameraEvent(&progress);
    reportWhiteListEnd(&end);
}

// Limits the wait for the first reply, counted in heartbeats: the first one after the start
// message raises waitCount to 1, the second to 2 and the transfer fails. An accepted start message
// moves the state to 2, which is not counted here.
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
    if (end.pending) sendHeldFrames(&slot->link.peer);  // before the application
    reportWhiteListEnd(&end);
}

// Only fills end; the caller must zero it beforehand, because an idle or finished transfer returns
// without touching it, and must pass it to reportWhiteListEnd once tableLock is released.
void whiteListDropStep_locked(ClientSlot* slot, WhiteListEnd* end) {
    platMutexAssertHeld(&tableLock, __func__);
    if (slot->whiteList.state != WHITELIST_STARTED && slot->whiteList.state != WHITELIST_SENDING) return;
    slot->whiteList.state = WHITELIST_FAILED;
    notifyWhiteListEnd_locked(slot, end);
}
