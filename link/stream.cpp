// Cutting frames out of a camera's byte stream.
//
// A frame runs from an FB to the next FE. The scan remembers the latest FB
// (a newer one gives up an older start) and hands every FB .. FE of 3 to
// 2,075 bytes to the caller's handler; an unfinished frame at the end of a read is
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
    READ_MAX = 8303,           // one read of the receive thread
    WORK_SIZE = CARRY_MAX + READ_MAX
};

// The carried bytes followed by a read's bytes (receive thread only).
uint8_t workBuffer[WORK_SIZE];

// Position of the first `value` in p[from, n), or n.
inline int findByte(const uint8_t* p, int from, int n, uint8_t value) {
    if (from >= n) return n;
    const void* hit = std::memchr(p + from, value, static_cast<size_t>(n - from));
    return hit != nullptr ? static_cast<int>(static_cast<const uint8_t*>(hit) - p) : n;
}

// The next FB and FE of a buffer, each looked up again (with memchr, many
// bytes at a time) only once the scan has passed it.
struct DelimiterScan {
    const uint8_t* p;
    int n;
    int nextStart;
    int nextEnd;

    DelimiterScan(const uint8_t* bytes, int count)
        : p(bytes), n(count), nextStart(findByte(bytes, 0, count, LINK_START)), nextEnd(findByte(bytes, 0, count, LINK_END)) {}
    // Position of the first FB or FE at or after from, or n.
    int next(int from) {
        if (nextStart < from) nextStart = findByte(p, from, n, LINK_START);
        if (nextEnd < from) nextEnd = findByte(p, from, n, LINK_END);
        return nextStart < nextEnd ? nextStart : nextEnd;
    }
};

// Scans p[0, n) and keeps an unfinished frame in the slot.
int scanFrames(const uint8_t* p, int n, ClientSlot* slot, LinkFrameHandler handle) {
    int result = 0;
    int start = -1;
    DelimiterScan scan(p, n);
    for (int i = scan.next(0); i < n; i = scan.next(i + 1)) {
        if (p[i] == LINK_START) {
            start = i;
            continue;
        }
        if (start < 0) continue;
        int length = i - start + 1;
        if (length <= 2) {
            consolePrint("msg CommandLength<=2,%d\n", length);
        } else if (length > DISPATCH_MAX) {
            consolePrint("msg CommandLength>200,%d\n", length);
        } else {
            result = handle(p + start, length, slot);
        }
        start = -1;
    }
    if (start >= 0 && n - start <= CARRY_MAX) {
        std::memcpy(slot->carryBytes, p + start, static_cast<size_t>(n - start));
        slot->carryLength = n - start;
    }
    return result;
}

// One read of at most READ_MAX bytes.
int feedOneRead(const uint8_t* bytes, int count, ClientSlot* slot, LinkFrameHandler handle) {
    int carried = slot->carryLength;
    slot->carryLength = 0;
    if (carried <= 0 || carried > CARRY_MAX) return scanFrames(bytes, count, slot, handle);
    // A read that neither ends nor restarts the frame only lengthens it
    // (a frame that trickles in a few bytes per read is not copied again
    // for each of them); at 2,076 bytes it is dropped.
    if (std::memchr(bytes, LINK_START, static_cast<size_t>(count)) == nullptr &&
        std::memchr(bytes, LINK_END, static_cast<size_t>(count)) == nullptr) {
        if (count <= CARRY_MAX - carried) {
            std::memcpy(slot->carryBytes + carried, bytes, static_cast<size_t>(count));
            slot->carryLength = carried + count;
        }
        return 0;
    }
    // The unfinished frame and the new bytes must lie together.
    std::memcpy(workBuffer, slot->carryBytes, static_cast<size_t>(carried));
    std::memcpy(workBuffer + carried, bytes, static_cast<size_t>(count));
    return scanFrames(workBuffer, carried + count, slot, handle);
}

}  // namespace

int feedReceivedBytes(const uint8_t* bytes, int count, ClientSlot* slot, LinkFrameHandler handle) {
    if (bytes == nullptr || count <= 0) return 0;
    // More than one read's worth is taken as several reads.
    int result = 0;
    for (int done = 0; done < count; done += READ_MAX) {
        int n = count - done < READ_MAX ? count - done : READ_MAX;
        result = feedOneRead(bytes + done, n, slot, handle);
    }
    return result;
}
