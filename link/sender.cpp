// The senders, the sequence counter and the hex rendering of frames.
//
// Every frame to a camera goes through that camera's output queue
// (link/output_queue.h): the socket takes what it can at once, the rest
// waits in the queue in order and the receive thread writes it when the
// socket is writable. A send never waits, whichever thread makes it, and
// the bytes of frames from the receive thread (answers) and from
// application threads (commands) never mix on the connection. A camera
// whose queue cannot take a frame is dropped by the receive thread, which
// the queue wakes for it; the send itself is not reported as failed.
#include "link/sender.h"

#include <atomic>

#include "link/output_queue.h"
#include "log/log.h"
#include "platform/platform.h"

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

// The queue wakes the receive thread when it must look again (bytes now
// wait, or the queue failed).
static void sendFrame(const LinkPeer* peer, const uint8_t* frame, int length) {
    if (peer->queue != nullptr) (void)queueFrame(peer->queue, peer->socket, frame, length);
}

int sendLinkMessage(LinkMessage* message, const LinkPeer* peer) {
    uint8_t frame[LINK_FRAME_MAX];
    int length = 0;
    if (encodeLinkMessage(message, frame, &length) < 0) {
        consolePrint("Pack Error!\n");
        return -2;
    }
    sendFrame(peer, frame, length);
    return 0;
}

int sendLinkMessageWithDump(LinkMessage* message, const LinkPeer* peer, char* dump, size_t dumpSize) {
    uint8_t frame[LINK_FRAME_MAX];
    int length = 0;
    if (encodeLinkMessage(message, frame, &length) < 0) {
        consolePrint("Pack Error!\n");
        return -2;
    }
    if (dump != nullptr) renderHex(frame, length, dump, dumpSize);
    sendFrame(peer, frame, length);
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
