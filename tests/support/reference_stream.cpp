/*
 * Cuts received bytes into FB .. FE frames and dispatches those that decode. A call is worked off
 * in pieces of at most READ_MAX bytes; a piece is put behind the unfinished frame kept in
 * slot->link.carry, scanned, and a frame still open at its end goes back into the carry. One
 * slot's bytes must therefore come in stream order. The static work and payload buffers serve
 * every slot, so calls must not overlap.
 */
#include "support/reference_stream.h"

#include <cstring>

#include "link/codec.h"
#include "link/stream.h"
#include "log/log.h"
#include "table/client_table.h"
#include "server/dispatch.h"

namespace testing_support {

int dispatchLinkFrame(const uint8_t* frame, int length, ClientSlot* slot) {
    static uint8_t payload[LINK_DECODE_PAYLOAD_SIZE];
    LinkMessage message = {0, 0, 0, 0, 0, payload, 0};
    if (decodeLinkFrame(frame, length, &message) != LINK_DECODED) return -1;
    return dispatchSink.deliver(&message, slot, frame, length);
}

namespace {

enum { CARRY_MAX = 2075, DISPATCH_MAX = 2075, READ_MAX = 8303, WORK_SIZE = CARRY_MAX + READ_MAX };

uint8_t workBuffer[WORK_SIZE];

// No hit gives n, not -1, so the smaller of two results is the next marker and n ends the scan.
int findByte(const uint8_t* p, int from, int n, uint8_t value) {
    if (from >= n) return n;
    const void* hit = std::memchr(p + from, value, static_cast<size_t>(n - from));
    return hit != nullptr ? static_cast<int>(static_cast<const uint8_t*>(hit) - p) : n;
}

int scanFrames(const uint8_t* p, int n, ClientSlot* slot) {
    int result = 0;
    int start = -1;
    int nextStart = findByte(p, 0, n, 0xFB);
    int nextEnd = findByte(p, 0, n, 0xFE);
    for (int i = nextStart < nextEnd ? nextStart : nextEnd; i < n;) {
        if (p[i] == 0xFB) {
            // A second FB drops the unfinished frame before it: of FB 01 FB 02 03 FE only the last
            // four bytes are dispatched.
            start = i;
        } else if (start >= 0) {
            int length = i - start + 1;
            if (length <= 2) consolePrint("msg CommandLength<=2,%d\n", length);
            else if (length > DISPATCH_MAX) consolePrint("msg CommandLength>200,%d\n", length);
            else result = dispatchLinkFrame(p + start, length, slot);
            start = -1;
        }
        int from = i + 1;
        if (nextStart < from) nextStart = findByte(p, from, n, 0xFB);
        if (nextEnd < from) nextEnd = findByte(p, from, n, 0xFE);
        i = nextStart < nextEnd ? nextStart : nextEnd;
    }
    // An open frame longer than CARRY_MAX is dropped, and its later FE then finds no start.
    if (start >= 0 && n - start <= CARRY_MAX) {
        std::memcpy(slot->link.carry.bytes, p + start, static_cast<size_t>(n - start));
        slot->link.carry.length = n - start;
    }
    return result;
}

int feedOneRead(const uint8_t* bytes, int count, ClientSlot* slot) {
    int carried = slot->link.carry.length;
    // Cleared before the scan, which sets it again only for a frame left open.
    slot->link.carry.length = 0;
    if (carried <= 0 || carried > CARRY_MAX) return scanFrames(bytes, count, slot);
    if (std::memchr(bytes, 0xFB, static_cast<size_t>(count)) == nullptr &&
        std::memchr(bytes, 0xFE, static_cast<size_t>(count)) == nullptr) {
        // Without a marker the bytes only lengthen the carried frame. With 2000 carried, 75 more
        // fit; 76 lose the whole frame.
        if (count <= CARRY_MAX - carried) {
            std::memcpy(slot->link.carry.bytes + carried, bytes, static_cast<size_t>(count));
            slot->link.carry.length = carried + count;
        }
        return 0;
    }
    std::memcpy(workBuffer, slot->link.carry.bytes, static_cast<size_t>(carried));
    std::memcpy(workBuffer + carried, bytes, static_cast<size_t>(count));
    return scanFrames(workBuffer, carried + count, slot);
}

}  // namespace

int referenceFeedReceivedBytes(const uint8_t* bytes, int count, ClientSlot* slot) {
    if (bytes == nullptr || count <= 0) return 0;
    int result = 0;
    // The result is that of the last piece alone.
    for (int done = 0; done < count; done += READ_MAX) {
        int n = count - done < READ_MAX ? count - done : READ_MAX;
        result = feedOneRead(bytes + done, n, slot);
    }
    return result;
}

}  // namespace testing_support
