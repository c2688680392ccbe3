// Decoding one frame and handing it to its handler by command byte.
#include <cstddef>
#include <cstdint>

#include "dialogue/device_requests.h"
#include "dialogue/handshake.h"
#include "link/codec.h"
#include "link/sender.h"
#include "link/stream.h"
#include "log/log.h"
#include "results/plate_result.h"
#include "server/client_table.h"
#include "whitelist/transfer.h"

namespace {

// Every frame's body is unescaped here and its payload is read in place
// (receive thread only); a handler is done with one message before the next
// is decoded.
uint8_t receiveBody[LINK_FRAME_MAX];

// The frame as it was received, for the trace line.
struct ReceivedFrame {
    const uint8_t* bytes;
    int length;
};

typedef void (*FrameHandler)(const LinkMessage* message, ClientSlot* slot, const ReceivedFrame& frame);

// "Recv(%s): %s\n" at TRACE from the camera, with the frame's bytes in hex.
// The log line holds 2,047 bytes, so the hex text is cut to what can fit.
void traceFrame(const LinkMessage*, ClientSlot* slot, const ReceivedFrame& frame) {
    char text[LOG_LINE_SIZE];
    renderHex(frame.bytes, frame.length, text, sizeof text);
    writeLogLine(LOG_TRACE, LOG_CLIENT, "Recv(%s): %s\n", cameraName(slot), text);
}

void ignoreFrame(const LinkMessage*, ClientSlot*, const ReceivedFrame&) {}

void onHello(const LinkMessage* message, ClientSlot* slot, const ReceivedFrame&) { handleHello(message, slot); }

void onDeviceId(const LinkMessage* message, ClientSlot* slot, const ReceivedFrame&) {
    char idBuffer[12] = {0};
    handleDeviceId(message, slot, idBuffer);
}

void onVersionReply(const LinkMessage* message, ClientSlot* slot, const ReceivedFrame&) {
    handleVersionReply(message, slot);
}

void onDeviceRequestY(const LinkMessage* message, ClientSlot* slot, const ReceivedFrame& frame) {
    handleDeviceRequestY(message, slot);
    traceFrame(message, slot, frame);
}

void onDeviceRequestZ(const LinkMessage* message, ClientSlot* slot, const ReceivedFrame& frame) {
    handleDeviceRequestZ(message, slot);
    traceFrame(message, slot, frame);
}

void onPlateResult(const LinkMessage* message, ClientSlot* slot, const ReceivedFrame&) {
    handlePlateResult(message, slot);
}

void onWhiteListReply(const LinkMessage* message, ClientSlot* slot, const ReceivedFrame&) {
    handleWhiteListReply(message, slot);
}

// The heartbeat is answered with its own header and the one byte 00; neither
// is logged.
void onHeartbeat(const LinkMessage* message, ClientSlot* slot, const ReceivedFrame&) {
    uint8_t zero = 0;
    LinkMessage answer = {message->sequence, 'F', message->packetCount, message->packetIndex, 1, &zero, 0};
    sendLinkMessage(&answer, slot);
    whiteListHeartbeatStep(slot);
}

struct DispatchEntry {
    uint8_t command;
    FrameHandler handler;
};

const DispatchEntry dispatchTable[] = {
    {'B', traceFrame},  // answers to the control and display commands
    {'L', traceFrame},
    {'M', traceFrame},
    {'O', traceFrame},
    {'P', traceFrame},
    {'Q', traceFrame},
    {'R', traceFrame},
    {'C', onHello},
    {'D', onDeviceId},
    {'E', ignoreFrame},
    {'G', ignoreFrame},
    {'F', onHeartbeat},
    {'J', onPlateResult},
    {'V', onVersionReply},
    {'Y', onDeviceRequestY},
    {'Z', onDeviceRequestZ},
    {WHITELIST_COMMAND, onWhiteListReply},
};

// Hands a decoded message to the handler of its command byte.
int dispatchMessage(const LinkMessage& message, ClientSlot* slot, const ReceivedFrame& received) {
    for (const DispatchEntry& entry : dispatchTable) {
        if (entry.command == message.command) {
            entry.handler(&message, slot, received);
            return 0;
        }
    }
    // Named by the IP text under either addressing mode.
    consolePrint("%s : other command:%c\n", slot->ipText, message.command);
    return 0;
}

inline uint16_t readU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

enum { FRAME_MAX = 2075 };

}  // namespace

int dispatchLinkFrame(const uint8_t* frame, int length, ClientSlot* slot) {
    LinkMessage message = {0, 0, 0, 0, 0, nullptr, 0};
    if (decodeLinkFrameInPlace(frame, length, &message, receiveBody) != 0) return -1;
    ReceivedFrame received = {frame, length};
    return dispatchMessage(message, slot, received);
}

// The frame's end is found first (findLinkDelimiter); its body is then
// unescaped and summed in one pass: the header into receiveBody, then the
// rest behind it, except that the payload of a picture piece goes straight
// to its place in the picture when the piece may be put there before it is
// known to be whole (pieceDestination); its checksum and anything past the
// announced length then follow the header in receiveBody. The checks are
// decodeLinkFrame's: only a frame that decodes is dispatched.
int scanAndDispatchFrame(const uint8_t* p, int n, int start, ClientSlot* slot, int* result) {
    int end = findLinkDelimiter(p, start + 1, n);
    if (end >= n || p[end] != LINK_END) return end;
    int frameLength = end - start + 1;
    if (frameLength < 3 || frameLength > FRAME_MAX) return end;

    uint32_t sum = 0;
    int at = start + 1;
    int headerBytes = 0;
    int payloadBytes = 0;
    int restBytes = 0;
    uint8_t* target = nullptr;
    if (unescapeLinkRun(p, end, &at, receiveBody, LINK_HEADER_SIZE, &headerBytes, &sum) == LINK_RUN_OUTPUT_FULL) {
        uint16_t index = readU16(receiveBody + 7);
        uint16_t length = readU16(receiveBody + 9);
        if (receiveBody[4] == 'J' && index > 0) target = pieceDestination(slot, index, length);
        if (target == nullptr ||
            unescapeLinkRun(p, end, &at, target, length, &payloadBytes, &sum) == LINK_RUN_OUTPUT_FULL)
            unescapeLinkRun(p, end, &at, receiveBody + LINK_HEADER_SIZE, LINK_FRAME_MAX - LINK_HEADER_SIZE,
                            &restBytes, &sum);
    }
    *result = -1;
    int produced = headerBytes + payloadBytes + restBytes;
    // The checksum is the last two bytes produced: with a piece in place, a
    // whole frame has exactly those two behind its payload.
    if (produced < 13 || (target != nullptr && restBytes != 2)) return end;
    const uint8_t* tail = receiveBody + LINK_HEADER_SIZE + restBytes - 2;
    uint16_t checksum = readU16(tail);
    LinkMessage message;
    message.sequence = static_cast<uint32_t>(readU16(receiveBody)) << 16 | readU16(receiveBody + 2);
    message.command = receiveBody[4];
    message.packetCount = readU16(receiveBody + 5);
    message.packetIndex = readU16(receiveBody + 7);
    message.payloadLength = readU16(receiveBody + 9);
    message.checksum = checksum;
    message.payload = target != nullptr ? target : receiveBody + LINK_HEADER_SIZE;
    if (static_cast<uint16_t>(sum - tail[0] - tail[1]) != checksum) return end;
    if (message.payloadLength != produced - 13) return end;
    if (message.packetIndex >= message.packetCount) return end;
    ReceivedFrame received = {p + start, frameLength};
    *result = dispatchMessage(message, slot, received);
    return end;
}
