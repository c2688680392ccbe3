// The receive path against the reference reassembly (tests/support/
// reference_stream): arbitrary bytes from a camera, cut into reads as
// stream_fuzz cuts them, go through both on the same prepared slot; the
// dispatch results, console lines, deliveries (picture bytes included) and
// the slot's carried frame and picture state must agree, or the target
// stops. Answers fail at once, as in stream_fuzz (the slot's socket is no
// socket).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DURIRera.h"
#include "link/stream.h"
#include "log/log.h"
#include "platform/platform.h"
#include "results/plate_result.h"
#include "table/client_table.h"
#include "server/dispatch.h"
#include "support/reference_stream.h"

namespace {

PlatWaker sink;
std::string seen;  // console lines and deliveries of one run, in order

void tap(const char* text, size_t length) { seen.append(text, length); }

void DURIRERA_CALLBACK record(const char* camera, unsigned char* picture, int size, const char* path, int colour,
                              const char* plate, int confidence, const char* headText, int headCode, int c1, int c2,
                              int c3, int c4) {
    char fields[512];
    std::snprintf(fields, sizeof fields, "[delivery %s %d %s %d %s %d %s %d %d %d %d %d]", camera, size, path, colour,
                  plate, confidence, headText, headCode, c1, c2, c3, c4);
    seen += fields;
    if (picture != nullptr && size > 0) seen.append(reinterpret_cast<const char*>(picture), static_cast<size_t>(size));
}

ClientSlot* prepareSlot() {
    ClientSlot* slot = &clientTable[0];
    releasePicture(slot);
    std::memset(slot, 0, sizeof *slot);
    slot->link.peer.socket = sink.readEnd;
    std::strcpy(slot->identity.ipText, "127.0.0.2");
    std::strcpy(slot->identity.deviceId, "CAM01");
    return slot;
}

void fixedClock(PlatLocalTime* local, int64_t* seconds) {
    if (local != nullptr) *local = PlatLocalTime{2026, 12, 24, 10, 0, 0, 0};
    if (seconds != nullptr) *seconds = 1798106400;
}

const bool ready = [] {
    platWakerOpen(&sink);
    zezavaEnableSaveLog(0, 0, 0, nullptr);
    zezavaEnableSaveImage(0, nullptr);
    setConsoleTap(tap);
    platSetClockOverride(fixedClock);
    InitZQRecvImageCallbackFun(record);
    return true;
}();

std::string runOnce(const uint8_t* data, size_t size, size_t step, bool reference) {
    zezavaSetCommunicateWay((data[0] & 1) + 1);
    ClientSlot* slot = prepareSlot();
    seen.clear();
    for (size_t at = 1; at < size; at += step) {
        int n = static_cast<int>(size - at < step ? size - at : step);
        int result = reference ? testing_support::referenceFeedReceivedBytes(data + at, n, slot)
                               : feedCameraBytes(data + at, n, slot);
        seen += "[result " + std::to_string(result) + "]";
    }
    std::string out = seen;
    out.append(reinterpret_cast<const char*>(slot->link.carry.bytes), static_cast<size_t>(slot->link.carry.length));
    out += "[state " + std::to_string(slot->plate.picture.inProgress) + " " + std::to_string(slot->plate.pictureSize) +
           "]";
    for (uint8_t r : slot->plate.picture.pieceReceived) out += static_cast<char>('0' + (r & 1));
    prepareSlot();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)ready;
    if (size < 1) return 0;
    size_t step = (data[0] >> 1) == 0x7F ? size : 1 + static_cast<size_t>(data[0] >> 1) * 64;
    if (runOnce(data, size, step, true) != runOnce(data, size, step, false)) std::abort();
    return 0;
}
