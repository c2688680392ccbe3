// Cutting frames out of a camera's byte stream.
//
// A frame runs from an FB to the next FE. The scan remembers the latest FB
// (a newer one gives up an older start) and hands every FB .. FE of 3 to
// 2,075 bytes to the dispatch; an unfinished frame at the end of a read is
// kept in the slot and put in front of the next read. Bytes outside any
// frame are dropped, so the stream recovers at the next FB.
#include "link/stream.h"

#include <cstring>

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

const uint64_t LOW_BITS = 0x0101010101010101ull;
const uint64_t HIGH_BITS = 0x8080808080808080ull;

inline uint64_t zeroBytes(uint64_t w) { return (w - LOW_BITS) & ~w & HIGH_BITS; }

// Position of the first FB or FE in p[from, n), or n. Eight bytes are
// tested at a time: first for any byte of FB or above (its complement is
// below 5), then exactly; the lowest flag of such a test is exact.
int findDelimiter(const uint8_t* p, int from, int n) {
    int i = from;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, sizeof w);
        uint64_t c = ~w;
        if (((c - LOW_BITS * 5) & ~c & HIGH_BITS) == 0) continue;
        uint64_t flags = zeroBytes(w ^ (LOW_BITS * 0xFB)) | zeroBytes(w ^ (LOW_BITS * 0xFE));
        if (flags != 0) return i + (__builtin_ctzll(flags) >> 3);
    }
    for (; i < n; ++i)
        if (p[i] == 0xFB || p[i] == 0xFE) return i;
    return n;
}

// Scans p[0, n) and keeps an unfinished frame in the slot.
int scanFrames(const uint8_t* p, int n, ClientSlot* slot) {
    int result = 0;
    int start = -1;
    for (int i = findDelimiter(p, 0, n); i < n; i = findDelimiter(p, i + 1, n)) {
        if (p[i] == 0xFB) {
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
            result = dispatchLinkFrame(p + start, length, slot);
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
int feedOneRead(const uint8_t* bytes, int count, ClientSlot* slot) {
    int carried = slot->carryLength;
    slot->carryLength = 0;
    if (carried <= 0 || carried > CARRY_MAX) return scanFrames(bytes, count, slot);
    // A read that neither ends nor restarts the frame only lengthens it
    // (a frame that trickles in a few bytes per read is not copied again
    // for each of them); at 2,076 bytes it is dropped.
    if (findDelimiter(bytes, 0, count) == count) {
        if (count <= CARRY_MAX - carried) {
            std::memcpy(slot->carryBytes + carried, bytes, static_cast<size_t>(count));
            slot->carryLength = carried + count;
        }
        return 0;
    }
    // The unfinished frame and the new bytes must lie together.
    std::memcpy(workBuffer, slot->carryBytes, static_cast<size_t>(carried));
    std::memcpy(workBuffer + carried, bytes, static_cast<size_t>(count));
    return scanFrames(workBuffer, carried + count, slot);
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
