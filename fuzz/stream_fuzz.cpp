// Arbitrary bytes from a camera into the reassembly, the decoder and every
// handler of the dispatch table, on a prepared table slot.
//
// Input: byte 0 picks the addressing mode (bit 0) and how the rest is cut
// into reads (bits 1..7: read size); the remaining bytes are the stream.
// The slot's socket is the read end of a waker pipe: the answers the
// handlers send (heartbeats, handshake replies, acknowledgements) go
// through the slot's output queue and fail at once as sends on something
// that is no socket, and nothing else sees them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "DURIRera.h"
#include "link/output_queue.h"
#include "link/stream.h"
#include "server/dispatch.h"
#include "platform/platform.h"
#include "results/plate_result.h"
#include "table/client_table.h"

namespace {

PlatWaker sink;

ClientSlot* prepareSlot() {
    ClientSlot* slot = &clientTable[0];
    releasePicture(slot);
    closeOutputQueue(slot->link.peer.queue);
    std::memset(slot, 0, sizeof *slot);
    slot->link.peer.socket = sink.readEnd;
    slot->link.peer.queue = openOutputQueue(nullptr);
    std::strcpy(slot->identity.ipText, "127.0.0.2");
    std::strcpy(slot->identity.deviceId, "CAM01");
    return slot;
}

const bool ready = [] {
    platWakerOpen(&sink);
    // No log files and no picture archive while fuzzing.
    zezavaEnableSaveLog(0, 0, 0, nullptr);
    zezavaEnableSaveImage(0, nullptr);
    return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)ready;
    if (size < 1) return 0;
    zezavaSetCommunicateWay((data[0] & 1) + 1);
    // Read sizes 1, 65, 129, ... 8,129 and, for 0x7F, whole at once.
    size_t step = (data[0] >> 1) == 0x7F ? size : 1 + static_cast<size_t>(data[0] >> 1) * 64;
    ClientSlot* slot = prepareSlot();
    for (size_t at = 1; at < size; at += step) {
        size_t n = size - at < step ? size - at : step;
        feedCameraBytes(data + at, static_cast<int>(n), slot);
    }
    prepareSlot();
    return 0;
}
