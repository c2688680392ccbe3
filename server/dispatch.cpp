// The receive loop's dispatch: decodes one frame and hands it to the handler
// of its command byte.
#include <cstddef>
#include <cstdint>

#include "dialogue/device_requests.h"
#include "dialogue/handshake.h"
#include "link/codec.h"
#include "link/sender.h"
#include "log/log.h"
#include "results/plate_result.h"
#include "server/client_table.h"
#include "server/dispatch.h"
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

}  // namespace

int dispatchLinkFrame(const uint8_t* frame, int length, ClientSlot* slot) {
    LinkMessage message = {0, 0, 0, 0, 0, nullptr, 0};
    if (decodeLinkFrameInPlace(frame, length, &message, receiveBody) != LINK_DECODED) return -1;
    ReceivedFrame received = {frame, length};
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
