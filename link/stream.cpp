// Cutting frames out of a camera's byte stream.
//
// A frame runs from an FB to the next FE. The scan remembers the latest FB
// (a newer one gives up an older start) and hands every FB .. FE of 3 to
// 2,075 bytes to the dispatch; an unfinished frame at the end of a read is
// kept in the slot and put in front of the next read. Bytes outside any
// frame are dropped, so the stream recovers at the next FB.
#include "link/stream.h"

#include <cstring>

#include "link/codec.h"
#include "log/log.h"
#include "server/client_table.h"

namespace {

enum {
    CARRY_MAX = 2075,          // longest unfinished frame that is kept
    DISPATCH_MAX = 2075,       // longest frame that is dispatched
    READ_MAX = 8303            // one read of the receive thread
};

// Position of the first `value` in p[from, n), or n.
inline int findByte(const uint8_t* p, int from, int n, uint8_t value) {
    if (from >= n) return n;
    const void* hit = std::memchr(p + from, value, static_cast<size_t>(n - from));
    return hit != nullptr ? static_cast<int>(static_cast<const uint8_t*>(hit) - p) : n;
}

// The console line of a frame that is too short or too long to dispatch.
void reportLength(int length) {
    if (length <= 2) consolePrint("msg CommandLength<=2,%d\n", length);
    else consolePrint("msg CommandLength>200,%d\n", length);
}

// Scans p[0, n) with no frame open and keeps an unfinished frame in the
// slot. Each frame's body is read once, by scanAndDispatchFrame, which
// stops at the next delimiter: an FE closes the frame, an FB opens the
// next one. Returns the last dispatch result, or `result` when none ran.
int scanFrames(const uint8_t* p, int n, ClientSlot* slot, int result) {
    int start = findByte(p, 0, n, 0xFB);  // an FE with no frame open is dropped
    while (start < n) {
        int at = scanAndDispatchFrame(p, n, start, slot, &result);
        if (at >= n) break;
        if (p[at] == 0xFB) {
            start = at;
            continue;
        }
        int length = at - start + 1;
        if (length <= 2 || length > DISPATCH_MAX) reportLength(length);
        start = findByte(p, at + 1, n, 0xFB);
    }
    if (start < n && n - start <= CARRY_MAX) {
        std::memcpy(slot->carryBytes, p + start, static_cast<size_t>(n - start));
        slot->carryLength = n - start;
    }
    return result;
}

// One read of at most READ_MAX bytes.
int feedOneRead(const uint8_t* bytes, int count, ClientSlot* slot) {
    int carried = slot->carryLength;
    slot->carryLength = 0;
    if (carried <= 0 || carried > CARRY_MAX) return scanFrames(bytes, count, slot, 0);
    int first = findLinkDelimiter(bytes, 0, count);
    // A read that neither ends nor restarts the frame only lengthens it
    // (a frame that trickles in a few bytes per read is not copied again
    // for each of them); at 2,076 bytes it is dropped.
    if (first >= count) {
        if (count <= CARRY_MAX - carried) {
            std::memcpy(slot->carryBytes + carried, bytes, static_cast<size_t>(count));
            slot->carryLength = carried + count;
        }
        return 0;
    }
    // A new FB gives up the carried frame.
    if (bytes[first] == 0xFB) return scanFrames(bytes, count, slot, 0);
    // The FE completes it: only the bytes up to the FE join it, and the
    // rest of the read is scanned where it lies.
    int result = 0;
    int length = carried + first + 1;
    if (length <= 2 || length > DISPATCH_MAX) {
        reportLength(length);
    } else {
        std::memcpy(slot->carryBytes + carried, bytes, static_cast<size_t>(first + 1));
        scanAndDispatchFrame(slot->carryBytes, length, 0, slot, &result);
    }
    return scanFrames(bytes + first + 1, count - first - 1, slot, result);
}

}  // namespace

int feedReceivedBytes(const uint8_t* bytes, int count, ClientSlot* slot) {
    if (bytes == nullptr || count <= 0) return 0;
    // More than one read's worth is taken as several reads.
    int result = 0;
    for (int done = 0; done < count; done += READ_MAX) {
        int n = count - done < READ_MAX ? count - done : READ_MAX;
        result = feedOneRead(bytes + done, n, slot);
    }
    return result;
}
