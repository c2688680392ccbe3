// Cutting frames out of a camera's byte stream.
//
// A frame runs from an FB to the next FE. The scan remembers the latest FB
// (a newer one gives up an older start) and hands every FB .. FE of 3 to
// 2,075 bytes to the decoder and then to the caller's sink; an unfinished
// frame at the end of a read is kept in the caller's carry and put in front
// of the next read. Bytes outside any
// frame are dropped, so the stream recovers at the next FB.
#include "link/stream.h"

#include <cstring>

#include "link/codec.h"
#include "link/fields.h"
#include "log/log.h"

namespace {

// The longest frame that is dispatched, and the longest unfinished one that
// is carried.
enum { FRAME_MAX = LINK_RECEIVED_FRAME_MAX };

// The console line of a frame that is too short or too long to dispatch.
void reportLength(int length) {
    if (length <= 2) consolePrint("msg CommandLength<=2,%d\n", length);
    else consolePrint("msg CommandLength>200,%d\n", length);
}

// Every frame's header, and its payload unless the sink places it, is
// unescaped here and read in place (receive thread only); a handler is done
// with one message before the next is decoded.
uint8_t receiveBody[LINK_FRAME_MAX];

// Scans p[0, n) with no frame open and keeps an unfinished frame in the
// carry. Each frame's body is read once, by scanLinkFrame, which
// stops at the next delimiter: an FE closes the frame, an FB opens the
// next one. Returns the last dispatch result, or `result` when none ran.
int scanFrames(const uint8_t* p, int n, LinkCarry* carry, void* peer, const LinkFrameSink* sink, int result) {
    int start = findByte(p, 0, n, LINK_START);  // an FE with no frame open is dropped
    while (start < n) {
        int at = scanLinkFrame(p, n, start, peer, sink, &result);
        if (at >= n) break;
        if (p[at] == LINK_START) {
            start = at;
            continue;
        }
        int length = at - start + 1;
        if (length <= 2 || length > FRAME_MAX) reportLength(length);
        start = findByte(p, at + 1, n, LINK_START);
    }
    if (start < n && n - start <= FRAME_MAX) {
        std::memcpy(carry->bytes, p + start, static_cast<size_t>(n - start));
        carry->length = n - start;
    }
    return result;
}

// One read of at most LINK_READ_MAX bytes.
int feedOneRead(const uint8_t* bytes, int count, LinkCarry* carry, void* peer, const LinkFrameSink* sink) {
    int carried = carry->length;
    carry->length = 0;
    if (carried <= 0 || carried > FRAME_MAX) return scanFrames(bytes, count, carry, peer, sink, 0);
    int first = findLinkDelimiter(bytes, 0, count);
    // A read that neither ends nor restarts the frame only lengthens it
    // (a frame that trickles in a few bytes per read is not copied again
    // for each of them); at 2,076 bytes it is dropped.
    if (first >= count) {
        if (count <= FRAME_MAX - carried) {
            std::memcpy(carry->bytes + carried, bytes, static_cast<size_t>(count));
            carry->length = carried + count;
        }
        return 0;
    }
    // A new FB gives up the carried frame.
    if (bytes[first] == LINK_START) return scanFrames(bytes, count, carry, peer, sink, 0);
    // The FE completes it: only the bytes up to the FE join it, and the
    // rest of the read is scanned where it lies.
    int result = 0;
    int length = carried + first + 1;
    if (length <= 2 || length > FRAME_MAX) {
        reportLength(length);
    } else {
        std::memcpy(carry->bytes + carried, bytes, static_cast<size_t>(first) + 1);
        scanLinkFrame(carry->bytes, length, 0, peer, sink, &result);
    }
    return scanFrames(bytes + first + 1, count - first - 1, carry, peer, sink, result);
}

}  // namespace

int feedReceivedBytes(const uint8_t* bytes, int count, LinkCarry* carry, void* peer, const LinkFrameSink* sink) {
    if (bytes == nullptr || count <= 0) return 0;
    // More than one read's worth is taken as several reads.
    int result = 0;
    for (int done = 0; done < count; done += LINK_READ_MAX) {
        int n = count - done < LINK_READ_MAX ? count - done : LINK_READ_MAX;
        result = feedOneRead(bytes + done, n, carry, peer, sink);
    }
    return result;
}

// The frame's end is found first (findLinkDelimiter); its body is then
// unescaped and summed in one pass: the header into receiveBody, then the
// rest behind it, except that a payload goes straight to the place the sink
// names for it (a picture piece to its part of the picture, when the piece
// may be put there before it is known to be whole); its checksum and
// anything past the announced length then follow the header in
// receiveBody. The checks are decodeLinkFrame's: only a frame that decodes
// is delivered.
int scanLinkFrame(const uint8_t* p, int n, int start, void* peer, const LinkFrameSink* sink, int* result) {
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
        uint16_t index = readBigU16(receiveBody + 7);
        uint16_t length = readBigU16(receiveBody + 9);
        if (sink->payloadPlace != nullptr) target = sink->payloadPlace(peer, receiveBody[4], index, length);
        if (target == nullptr ||
            unescapeLinkRun(p, end, &at, target, length, &payloadBytes, &sum) == LINK_RUN_OUTPUT_FULL)
            unescapeLinkRun(p, end, &at, receiveBody + LINK_HEADER_SIZE, LINK_FRAME_MAX - LINK_HEADER_SIZE, &restBytes,
                            &sum);
    }
    *result = -1;
    int produced = headerBytes + payloadBytes + restBytes;
    // The checksum is the last two bytes produced: with a piece in place, a
    // whole frame has exactly those two behind its payload.
    if (produced < 13 || (target != nullptr && restBytes != 2)) return end;
    const uint8_t* tail = receiveBody + LINK_HEADER_SIZE + restBytes - 2;
    uint16_t checksum = readBigU16(tail);
    LinkMessage message;
    message.sequence = readBigU32(receiveBody);
    message.command = receiveBody[4];
    message.packetCount = readBigU16(receiveBody + 5);
    message.packetIndex = readBigU16(receiveBody + 7);
    message.payloadLength = readBigU16(receiveBody + 9);
    message.checksum = checksum;
    message.payload = target != nullptr ? target : receiveBody + LINK_HEADER_SIZE;
    if (static_cast<uint16_t>(sum - tail[0] - tail[1]) != checksum) return end;
    if (message.payloadLength != produced - 13) return end;
    if (message.packetIndex >= message.packetCount) return end;
    *result = sink->deliver(&message, peer, p + start, frameLength);
    return end;
}
