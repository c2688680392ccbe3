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
#include "server/server.h"
#include "whitelist/transfer.h"

namespace {

// The frame as it was received, for the trace line.
struct ReceivedFrame {
    const uint8_t* bytes;
    int length;
};

typedef void (*FrameHandler)(const LinkMessage* message, ClientSlot* slot, const ReceivedFrame& frame);

// "Recv(%s): %s\n" at TRACE from the camera, with the frame's bytes in hex.
// The log line holds 2,047 bytes, so the hex text is cut to what can fit.
void traceFrame(const LinkMessage*, ClientSlot* slot, const ReceivedFrame& frame) {
    if (!logLineWanted(LOG_TRACE, LOG_CLIENT)) return;  // no hex text for a line nobody writes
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

// Where a payload of this packet index and announced length may be
// unescaped before its frame is known to be whole; null: the reassembly's
// own body buffer.
typedef uint8_t* (*PayloadPlace)(const ClientSlot* slot, uint16_t index, uint16_t length);

struct DispatchEntry {
    uint8_t command;
    FrameHandler handler;
    PayloadPlace place;  // null: every payload goes to the body buffer
};

// A plate result's pieces go straight to their part of the picture in
// progress (pieceDestination names no place for the head, packet 0).
constexpr DispatchEntry dispatchTable[] = {
    {'B', traceFrame, nullptr},  // answers to the control and display commands
    {'L', traceFrame, nullptr},       {'M', traceFrame, nullptr},
    {'O', traceFrame, nullptr},       {'P', traceFrame, nullptr},
    {'Q', traceFrame, nullptr},       {'R', traceFrame, nullptr},
    {'C', onHello, nullptr},          {'D', onDeviceId, nullptr},
    {'E', ignoreFrame, nullptr},      {'G', ignoreFrame, nullptr},
    {'F', onHeartbeat, nullptr},      {'J', onPlateResult, pieceDestination},
    {'V', onVersionReply, nullptr},   {'Y', onDeviceRequestY, nullptr},
    {'Z', onDeviceRequestZ, nullptr}, {WHITELIST_COMMAND, onWhiteListReply, nullptr},
};

// The entry of each command byte (-1: none), built from the table when the
// library is compiled: every frame looks its command up twice (the place of
// its payload, then its handler).
struct DispatchIndex {
    int16_t entry[256];
};

constexpr DispatchIndex makeDispatchIndex() {
    DispatchIndex index{};
    for (int16_t& e : index.entry) e = -1;
    for (size_t i = 0; i < sizeof dispatchTable / sizeof dispatchTable[0]; ++i)
        index.entry[dispatchTable[i].command] = static_cast<int16_t>(i);
    return index;
}

constexpr DispatchIndex dispatchIndex = makeDispatchIndex();

const DispatchEntry* entryFor(uint8_t command) {
    int e = dispatchIndex.entry[command];
    return e >= 0 ? &dispatchTable[e] : nullptr;
}

// The sink's two handlers; the peer the reassembly hands back is the
// camera's slot.
int deliverMessage(const LinkMessage* message, void* peer, const uint8_t* frame, int length) {
    // After SocketClose (also from a callback) nothing more is handled: no
    // callback or event follows the cameras' left events.
    if (receiveThreadStopping()) return 0;
    ClientSlot* slot = static_cast<ClientSlot*>(peer);
    const DispatchEntry* entry = entryFor(message->command);
    if (entry == nullptr) {
        // Named by the IP text under either addressing mode.
        consolePrint("%s : other command:%c\n", slot->identity.ipText, message->command);
        return 0;
    }
    entry->handler(message, slot, ReceivedFrame{frame, length});
    return 0;
}

uint8_t* placePayload(void* peer, uint8_t command, uint16_t index, uint16_t length) {
    const DispatchEntry* entry = entryFor(command);
    return entry != nullptr && entry->place != nullptr ? entry->place(static_cast<ClientSlot*>(peer), index, length)
                                                       : nullptr;
}

}  // namespace

const LinkFrameSink dispatchSink = {placePayload, deliverMessage};

int feedCameraBytes(const uint8_t* bytes, int count, ClientSlot* slot) {
    return feedReceivedBytes(bytes, count, &slot->link.carry, slot, &dispatchSink);
}
