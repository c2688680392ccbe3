// Frame codec: header, byte sum, escaping, and the decoder's checks.
//
// Frames are mostly long runs of ordinary bytes with a rare FF, FB or FE in
// them (about one byte in 85 of a random picture). The scans below look at
// eight bytes at a time for a byte that may need attention and copy the
// runs between such bytes whole, which keeps the codec close to the speed
// of a plain copy.
#include "link/codec.h"

#include <cstring>

namespace {

const uint64_t LOW_BITS = 0x0101010101010101ull;
const uint64_t HIGH_BITS = 0x8080808080808080ull;
const uint64_t LOW_OF_PAIRS = 0x00FF00FF00FF00FFull;

inline uint64_t loadWord(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Non-zero when some byte of w is 0xFB or above (FB, FC, FD, FE, FF): the
// complement of such a byte is below 5. Exact as a yes/no test.
inline uint64_t mayHoldSpecial(uint64_t w) {
    uint64_t c = ~w;
    return (c - LOW_BITS * 5) & ~c & HIGH_BITS;
}

// Non-zero when some byte of w is 0xFF.
inline uint64_t holdsEscape(uint64_t w) {
    uint64_t c = ~w;
    return (c - LOW_BITS) & ~c & HIGH_BITS;
}

inline void storeWord(uint8_t* p, uint64_t w) { std::memcpy(p, &w, sizeof w); }

// Position (0..7) of the lowest byte that a zero-byte test flagged: the
// lowest flag of such a test is always exact.
inline int firstFlagged(uint64_t flags) { return __builtin_ctzll(flags) >> 3; }

inline int isSpecial(uint8_t b) { return b == 0xFF || b == 0xFB || b == 0xFE; }

// Low 16 bits of the sum of n bytes. Pairs of bytes are added in 16-bit
// lanes of a word; a lane takes at most 510 per word, so the lanes are
// folded every 64 words before one could overflow.
uint16_t byteSum(const uint8_t* p, int n) {
    uint32_t total = 0;
    int i = 0;
    while (i + 8 <= n) {
        uint64_t lanes = 0;
        for (int words = 0; words < 64 && i + 8 <= n; ++words, i += 8) {
            uint64_t w = loadWord(p + i);
            lanes += (w & LOW_OF_PAIRS) + ((w >> 8) & LOW_OF_PAIRS);
        }
        total += static_cast<uint32_t>((lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) +
                                       (lanes >> 48));
    }
    for (; i < n; ++i) total += p[i];
    return static_cast<uint16_t>(total);
}

inline uint8_t escapeCode(uint8_t b) { return b == 0xFF ? 0xFC : b == 0xFB ? 0xBB : 0xFE == b ? 0xEE : b; }

// Escapes in[0, n) into out from *pos on, never writing at or past limit.
// False when the escaped bytes would not fit. Words without a byte of FB
// or above are copied whole; a word with one is escaped byte by byte
// without branches (each byte writes two places and moves on by one or
// two).
bool escapeInto(const uint8_t* in, int n, uint8_t* out, int* pos, int limit) {
    int at = *pos;
    int i = 0;
    while (i + 8 <= n && limit - at >= 16) {
        uint64_t w = loadWord(in + i);
        if (mayHoldSpecial(w) == 0) {
            storeWord(out + at, w);
            at += 8;
        } else {
            for (int k = 0; k < 8; ++k) {
                uint8_t b = in[i + k];
                int special = isSpecial(b);
                out[at] = special ? 0xFF : b;
                out[at + 1] = escapeCode(b);
                at += 1 + special;
            }
        }
        i += 8;
    }
    // The last bytes, and everything close to the limit, one at a time.
    for (; i < n; ++i) {
        uint8_t b = in[i];
        if (isSpecial(b)) {
            if (limit - at < 2) return false;
            out[at++] = 0xFF;
            out[at++] = escapeCode(b);
        } else {
            if (limit - at < 1) return false;
            out[at++] = b;
        }
    }
    *pos = at;
    return true;
}

inline void putU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

int encodeLinkMessage(LinkMessage* message, uint8_t* out, int* outLength) {
    int payloadLength = message->payloadLength;
    // The escaped body is never shorter than the body itself.
    if (payloadLength > LINK_PAYLOAD_MAX) return -2;
    // A length with no bytes behind it cannot be sent.
    if (payloadLength > 0 && message->payload == nullptr) return -2;

    uint8_t header[LINK_HEADER_SIZE];
    header[0] = static_cast<uint8_t>(message->sequence >> 24);
    header[1] = static_cast<uint8_t>(message->sequence >> 16);
    header[2] = static_cast<uint8_t>(message->sequence >> 8);
    header[3] = static_cast<uint8_t>(message->sequence);
    header[4] = message->command;
    putU16(header + 5, message->packetCount);
    putU16(header + 7, message->packetIndex);
    putU16(header + 9, message->payloadLength);

    uint16_t sum = byteSum(header, LINK_HEADER_SIZE);
    if (payloadLength > 0) sum = static_cast<uint16_t>(sum + byteSum(message->payload, payloadLength));
    message->checksum = sum;
    uint8_t tail[2];
    putU16(tail, sum);

    // Body bytes go to out[1 .. 2074]; out[2075] is left for the end byte.
    const int limit = 1 + LINK_ESCAPED_BODY_MAX;
    int pos = 1;
    out[0] = LINK_START;
    if (!escapeInto(header, LINK_HEADER_SIZE, out, &pos, limit)) return -2;
    if (payloadLength > 0 && !escapeInto(message->payload, payloadLength, out, &pos, limit)) return -2;
    if (!escapeInto(tail, 2, out, &pos, limit)) return -2;
    out[pos++] = LINK_END;
    *outLength = pos;
    return pos;
}

int unescapeFrameBody(uint8_t* out, const uint8_t* in, int length) {
    // The output never outgrows the input, so whole words may be stored at
    // out[produced] while i + 8 <= length (produced <= i).
    int produced = 0;
    int i = 0;
    for (;;) {
        while (i + 8 <= length) {
            uint64_t w = loadWord(in + i);
            uint64_t flags = holdsEscape(w);
            storeWord(out + produced, w);
            if (flags == 0) {
                produced += 8;
                i += 8;
                continue;
            }
            int k = firstFlagged(flags);
            produced += k;
            i += k;
            break;
        }
        while (i < length && (i + 8 > length) && in[i] != 0xFF) out[produced++] = in[i++];
        if (i >= length) break;
        if (in[i] != 0xFF) continue;
        // An FF before FC, BB or EE stands for FF, FB or FE. Any other FF
        // (the last byte of the body, which meets the closing FE, included)
        // stands for itself and the byte after it is read on its own.
        uint8_t follower = i + 1 < length ? in[i + 1] : static_cast<uint8_t>(LINK_END);
        if (follower == 0xFC || follower == 0xBB || follower == 0xEE) {
            out[produced++] = follower == 0xFC ? 0xFF : follower == 0xBB ? 0xFB : 0xFE;
            i += 2;
        } else {
            out[produced++] = 0xFF;
            i += 1;
        }
    }
    return produced;
}

int decodeLinkFrame(const uint8_t* frame, int length, LinkMessage* message) {
    // The frames the reassembly hands over are at most 2,075 bytes; a longer
    // one would not fit the working buffer and is refused like a short one.
    if (frame == nullptr || length < LINK_FRAME_MIN || length > LINK_FRAME_MAX - 1) return -1;
    uint8_t work[LINK_FRAME_MAX];
    int k = unescapeFrameBody(work, frame + 1, length - 2);
    // Bodies that unescape to fewer than 13 bytes read zeros for the rest
    // of their header.
    if (k < 16) std::memset(work + k, 0, static_cast<size_t>(16 - k));

    message->sequence = static_cast<uint32_t>(getU16(work)) << 16 | getU16(work + 2);
    message->command = work[4];
    message->packetCount = getU16(work + 5);
    message->packetIndex = getU16(work + 7);
    message->payloadLength = getU16(work + 9);
    message->checksum = static_cast<uint16_t>(work[k - 2] << 8 | work[k - 1]);

    if (byteSum(work, k - 2) != message->checksum) return 5;
    if (message->payloadLength != k - 13) return 4;
    if (message->packetIndex >= message->packetCount) return 3;
    if (message->payloadLength != 0 && message->payload != nullptr)
        std::memcpy(message->payload, work + LINK_HEADER_SIZE, message->payloadLength);
    return 0;
}
