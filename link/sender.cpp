// The senders, the sequence counter and the hex rendering of frames.
//
// A frame reaches the camera whole or not at all as far as this side can
// help it: on the non-blocking socket a send may take only part of it, so
// the rest follows as soon as the socket is writable again, for about a
// second in all. Sends to one camera hold its send lock, so the bytes of
// frames from the receive thread (answers) and from application threads
// (commands) never mix on the connection. A frame that cannot be sent in
// time is a failed send; it is not reported, and the receive side finds
// the dead connection.
#include "link/sender.h"

#include <atomic>

#include "log/log.h"
#include "platform/platform.h"
#include "server/client_table.h"

static std::atomic<uint32_t> commandSequence{0};

uint32_t nextCommandSequence(void) { return commandSequence.fetch_add(1) + 1; }

void setCommandSequenceForTests(uint32_t value) { commandSequence.store(value); }

LinkMessage answerMessage(const LinkMessage* request, const uint8_t* payload, uint16_t length) {
    LinkMessage answer;
    answer.sequence = request->sequence;
    answer.command = request->command;
    answer.packetCount = request->packetCount;
    answer.packetIndex = request->packetIndex;
    answer.payloadLength = length;
    answer.payload = length > 0 ? const_cast<uint8_t*>(payload) : nullptr;
    answer.checksum = 0;
    return answer;
}

enum { SEND_TIME_LIMIT_MS = 1000 };

// Hands the whole frame to the socket; false when it could not.
static bool sendWhole(PlatSocket socket, const uint8_t* frame, int length) {
    int done = 0;
    int64_t deadline = -1;
    while (done < length) {
        int n = platSend(socket, frame + done, length - done);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n != 0 && n != PLAT_E_WOULD_BLOCK) return false;
        int64_t now = platMonotonicMs();
        if (deadline < 0) deadline = now + SEND_TIME_LIMIT_MS;
        if (now >= deadline) return false;
        PlatPollEntry entry = {socket, 1, 0};
        if (platPoll(&entry, 1, static_cast<int>(deadline - now)) <= 0) return false;
    }
    return true;
}

static void sendFrame(ClientSlot* slot, const uint8_t* frame, int length) {
    PlatMutex* lock = sendLock(slotIndex(slot));
    platMutexLock(lock);
    sendWhole(slot->cameraSocket, frame, length);
    platMutexUnlock(lock);
}

int sendLinkMessage(LinkMessage* message, ClientSlot* slot) {
    uint8_t frame[LINK_FRAME_MAX];
    int length = 0;
    if (encodeLinkMessage(message, frame, &length) < 0) {
        consolePrint("Pack Error!\n");
        return -2;
    }
    sendFrame(slot, frame, length);
    return 0;
}

int sendLinkMessageWithDump(LinkMessage* message, ClientSlot* slot, char* dump, size_t dumpSize) {
    uint8_t frame[LINK_FRAME_MAX];
    int length = 0;
    if (encodeLinkMessage(message, frame, &length) < 0) {
        consolePrint("Pack Error!\n");
        return -2;
    }
    if (dump != nullptr) renderHex(frame, length, dump, dumpSize);
    sendFrame(slot, frame, length);
    return 0;
}

void renderHex(const uint8_t* bytes, int length, char* text, size_t textSize) {
    static const char digits[] = "0123456789abcdef";
    if (text == nullptr || textSize == 0) return;
    // Whole "xx " groups only, and room for the NUL.
    size_t fit = (textSize - 1) / 3;
    size_t count = length > 0 ? static_cast<size_t>(length) : 0;
    if (count > fit) count = fit;
    char* p = text;
    for (size_t i = 0; i < count; ++i) {
        *p++ = digits[bytes[i] >> 4];
        *p++ = digits[bytes[i] & 0x0F];
        *p++ = ' ';
    }
    *p = '\0';
}
