// The receive loop's dispatch: each decoded frame goes to the handler of its
// command byte.
#include <cstddef>
#include <cstdint>

#include "dialogue/device_requests.h"
#include "dialogue/handshake.h"
#include "link/codec.h"
#include "link/sender.h"
#include "log/log.h"
#include "results/plate_result.h"
#include "table/client_table.h"
#include "server/dispatch.h"
#include "whitelist/transfer.h"

namespace {

// The body of a frame that dispatchLinkFrame decodes on its own (receive
// thread only; the reassembly decodes into a buffer of its own).
uint8_t frameBody[LINK_FRAME_MAX];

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

// The heartbeat's answer, then the white-list step it paces.
void onHeartbeat(const LinkMessage* message, ClientSlot* slot, const ReceivedFrame&) {
    answerHeartbeat(message, slot);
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

int deliverMessage(const LinkMessage* message, ClientSlot* slot, const uint8_t* frame, int length) {
    ReceivedFrame received = {frame, length};
    return dispatchMessage(*message, slot, received);
}

// A picture piece (a 'J' past the head) may go straight to its part of the
// picture in progress.
uint8_t* placePayload(const ClientSlot* slot, uint8_t command, uint16_t index, uint16_t length) {
    return command == 'J' && index > 0 ? pieceDestination(slot, index, length) : nullptr;
}

}  // namespace

const LinkFrameSink dispatchSink = {placePayload, deliverMessage};

int dispatchLinkFrame(const uint8_t* frame, int length, ClientSlot* slot) {
    LinkMessage message = {0, 0, 0, 0, 0, nullptr, 0};
    if (decodeLinkFrameInPlace(frame, length, &message, frameBody) != LINK_DECODED) return -1;
    ReceivedFrame received = {frame, length};
    return dispatchMessage(message, slot, received);
}
