// Frame codec: header, byte sum, escaping, and the decoder's checks.
//
// Frames are mostly long runs of ordinary bytes with a rare FF, FB or FE in
// them (about one byte in 85 of a random picture). The encoder looks at
// sixteen bytes at a time and copies them whole up to the first special
// one; the decoder likewise copies and sums sixteen or thirty-two bytes at a
// time up to the next FF, in one pass (unescapeFrameBody, kept for its
// callers, finds each FF with memchr and copies the runs between them).
// Both stay within a small factor of a plain copy in portable vector code;
// the receive path's run alone also has an AVX2 form, chosen at run time.
#include "link/codec.h"

#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Thirty-two bytes a step (AVX2) where the processor has it, chosen at run
// time; the function is compiled for AVX2 alone, so the rest of the library
// runs on any x86 processor with SSE2.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define DURIRERA_WIDE_RUNS 1
#include <immintrin.h>
#endif

#include "link/fields.h"

namespace {

// Sixteen bytes at a time in the compiler's portable vector types (GCC and
// clang lower them to the processor's vector instructions).
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef uint16_t Lanes16 __attribute__((vector_size(16)));
typedef uint64_t Words16 __attribute__((vector_size(16)));

inline Bytes16 loadBytes16(const uint8_t* p) {
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline bool isSpecial(uint8_t b) { return b == 0xFF || b == 0xFB || b == 0xFE; }

// Flags of the FF, FB and FE bytes among p[0, 16): a byte of all ones for
// each, as two words (the first holds bytes 0 to 7).
inline Words16 specialFlags16(const uint8_t* p) {
    Bytes16 v = loadBytes16(p);
    return reinterpret_cast<Words16>((v == 0xFF) | (v == 0xFB) | (v == 0xFE));
}

inline int firstFlagged16(Words16 flags) {
    return flags[0] != 0 ? __builtin_ctzll(flags[0]) >> 3 : 8 + (__builtin_ctzll(flags[1]) >> 3);
}

// Low 16 bits of the sum of n bytes. Each 16-bit lane adds a pair of
// bytes per step and wraps on its own, which keeps the low 16 bits of the
// total exact.
uint16_t byteSum(const uint8_t* p, int n) {
    Lanes16 lanes = {0, 0, 0, 0, 0, 0, 0, 0};
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        Lanes16 v;
        std::memcpy(&v, p + i, sizeof v);
        lanes += (v & 0xFF) + (v >> 8);
    }
    uint32_t total = 0;
    for (int k = 0; k < 8; ++k) total += lanes[k];
    for (; i < n; ++i) total += p[i];
    return static_cast<uint16_t>(total);
}

// Second byte of the escape of FB, FE or FF (indexed by the byte less FB).
inline uint8_t escapeCode(uint8_t b) {
    static const uint8_t codes[5] = {0xBB, 0, 0, 0xEE, 0xFC};
    return codes[b - 0xFB];
}

inline uint32_t laneTotal(Lanes16 lanes) {
    uint32_t total = 0;
    for (int k = 0; k < 8; ++k) total += lanes[k];
    return total;
}

// Escapes in[0, n) into out from *pos on, never writing at or past limit,
// and adds the bytes to *sum. False when the escaped bytes would not fit.
// Sixteen bytes are looked at, copied and summed at a time while there is
// room for them; at a special byte the copy stops there, the escape (and
// those of any special bytes right behind it) is written, and the next
// look starts after them.
bool escapeInto(const uint8_t* in, int n, uint8_t* out, int* pos, int limit, uint32_t* sum) {
    int at = *pos;
    int i = 0;
    uint32_t total = 0;
    Lanes16 lanes = {0, 0, 0, 0, 0, 0, 0, 0};
    while (i + 16 <= n && limit - at >= 18) {
        Words16 flags = specialFlags16(in + i);
        std::memcpy(out + at, in + i, 16);
        if ((flags[0] | flags[1]) == 0) {
            Lanes16 v;
            std::memcpy(&v, in + i, sizeof v);
            lanes += (v & 0xFF) + (v >> 8);
            at += 16;
            i += 16;
            continue;
        }
        int k = firstFlagged16(flags);
        for (int j = 0; j < k; ++j) total += in[i + j];
        at += k;
        i += k;
        // The special byte, and any that follow it at once.
        do {
            total += in[i];
            out[at++] = 0xFF;
            out[at++] = escapeCode(in[i++]);
        } while (i < n && isSpecial(in[i]) && limit - at >= 2);
    }
    // The last bytes, and everything close to the limit, one at a time.
    for (; i < n; ++i) {
        uint8_t b = in[i];
        total += b;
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
    *sum += total + laneTotal(lanes);
    return true;
}

}  // namespace

int encodeLinkMessage(LinkMessage* message, uint8_t* out, int* outLength) {
    int payloadLength = message->payloadLength;
    // The escaped body is never shorter than the body itself.
    if (payloadLength > LINK_PAYLOAD_MAX) return LINK_ENCODE_TOO_LONG;
    // A length with no bytes behind it cannot be sent.
    if (payloadLength > 0 && message->payload == nullptr) return LINK_ENCODE_TOO_LONG;

    uint8_t header[LINK_HEADER_SIZE];
    writeBigU32(header, message->sequence);
    header[4] = message->command;
    writeBigU16(header + 5, message->packetCount);
    writeBigU16(header + 7, message->packetIndex);
    writeBigU16(header + 9, message->payloadLength);

    // Body bytes go to out[1 .. 2074]; out[2075] is left for the end byte.
    // The sum is taken as header and payload are escaped.
    const int limit = 1 + LINK_ESCAPED_BODY_MAX;
    int pos = 1;
    uint32_t sum = 0;
    out[0] = LINK_START;
    if (!escapeInto(header, LINK_HEADER_SIZE, out, &pos, limit, &sum)) return LINK_ENCODE_TOO_LONG;
    if (payloadLength > 0 && !escapeInto(message->payload, payloadLength, out, &pos, limit, &sum)) {
        // The message still carries its sum, as after a successful encoding.
        message->checksum =
            static_cast<uint16_t>(byteSum(header, LINK_HEADER_SIZE) + byteSum(message->payload, payloadLength));
        return LINK_ENCODE_TOO_LONG;
    }
    message->checksum = static_cast<uint16_t>(sum);
    uint8_t tail[2];
    writeBigU16(tail, message->checksum);
    uint32_t ignored = 0;
    if (!escapeInto(tail, 2, out, &pos, limit, &ignored)) return LINK_ENCODE_TOO_LONG;
    out[pos++] = LINK_END;
    *outLength = pos;
    return pos;
}

int unescapeFrameBody(uint8_t* out, const uint8_t* in, int length) {
    int produced = 0;
    int i = 0;
    while (i < length) {
        int next = findByte(in, i, length, 0xFF);
        std::memcpy(out + produced, in + i, static_cast<size_t>(next - i));
        produced += next - i;
        i = next;
        // An FF before FC, BB or EE stands for FF, FB or FE. Any other FF
        // (the last byte of the body, which meets the closing FE, included)
        // stands for itself and the byte after it is read on its own.
        // Escapes side by side are undone on the spot.
        while (i < length && in[i] == 0xFF) {
            uint8_t follower = i + 1 < length ? in[i + 1] : static_cast<uint8_t>(LINK_END);
            if (follower == 0xFC || follower == 0xBB || follower == 0xEE) {
                out[produced++] = follower == 0xFC ? 0xFF : follower == 0xBB ? 0xFB : 0xFE;
                i += 2;
            } else {
                out[produced++] = 0xFF;
                i += 1;
            }
        }
    }
    return produced;
}

namespace {

// Adds the 16-bit pairs of v to the lanes of a byte sum.
inline void addBytes16(Lanes16* lanes, Bytes16 v) {
    Lanes16 w = reinterpret_cast<Lanes16>(v);
    *lanes += (w & 0xFF) + (w >> 8);
}

// Unescapes in[0, length) into out, as unescapeFrameBody does, and adds the
// bytes produced to *sum, in one pass: sixteen bytes are looked at, copied
// and summed at a time up to the next FF; that escape, and any that follow
// it at once, are undone one byte at a time. The whole-sixteen copies may
// write up to 15 bytes past what is produced, but never past out[length):
// out must hold length bytes.
int unescapeAndSum(uint8_t* out, const uint8_t* in, int length, uint32_t* sum) {
    static const Bytes16 positions = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    int produced = 0;
    int i = 0;
    uint32_t total = 0;
    Lanes16 lanes = {0, 0, 0, 0, 0, 0, 0, 0};
    while (i < length) {
        // produced <= i at every step, so out + produced + 32 <= out + length
        // below, and the same for 16.
        if (i + 32 <= length) {
            Bytes16 v = loadBytes16(in + i);
            Bytes16 u = loadBytes16(in + i + 16);
            Words16 flags = reinterpret_cast<Words16>((v == 0xFF) | (u == 0xFF));
            if ((flags[0] | flags[1]) == 0) {
                std::memcpy(out + produced, &v, sizeof v);
                std::memcpy(out + produced + 16, &u, sizeof u);
                addBytes16(&lanes, v);
                addBytes16(&lanes, u);
                i += 32;
                produced += 32;
                continue;
            }
        }
        if (i + 16 <= length) {
            Bytes16 v = loadBytes16(in + i);
            std::memcpy(out + produced, &v, sizeof v);
            Words16 flags = reinterpret_cast<Words16>(v == 0xFF);
            if ((flags[0] | flags[1]) == 0) {
                addBytes16(&lanes, v);
                i += 16;
                produced += 16;
                continue;
            }
            // The bytes before the first FF stand as they are.
            int k = firstFlagged16(flags);
            addBytes16(&lanes, v & reinterpret_cast<Bytes16>(positions < static_cast<uint8_t>(k)));
            i += k;
            produced += k;
        } else if (in[i] != 0xFF) {
            // One of the last fifteen bytes.
            total += in[i];
            out[produced++] = in[i++];
            continue;
        }
        // The same reading of an FF as in unescapeFrameBody.
        while (i < length && in[i] == 0xFF) {
            uint8_t b = 0xFF;
            uint8_t follower = i + 1 < length ? in[i + 1] : static_cast<uint8_t>(LINK_END);
            if (follower == 0xFC || follower == 0xBB || follower == 0xEE) {
                b = follower == 0xFC ? 0xFF : follower == 0xBB ? 0xFB : 0xFE;
                i += 2;
            } else {
                i += 1;
            }
            out[produced++] = b;
            total += b;
        }
    }
    *sum = total + laneTotal(lanes);
    return produced;
}

// Unescapes the frame's body into work[LINK_FRAME_MAX], fills in the
// message's header fields and checksum, and runs the checks. Returns the
// decoder's result; the payload (on 0) is work[11 .. 11 + payloadLength).
int decodeIntoWork(const uint8_t* frame, int length, LinkMessage* message, uint8_t* work) {
    // The frames the reassembly hands over are at most 2,075 bytes; a longer
    // one would not fit the working buffer and is refused like a short one.
    if (frame == nullptr || length < LINK_FRAME_MIN || length > LINK_RECEIVED_FRAME_MAX) return LINK_DECODE_SIZE;
    uint32_t sum = 0;
    int k = unescapeAndSum(work, frame + 1, length - 2, &sum);
    // Bodies that unescape to fewer than 13 bytes read zeros for the rest
    // of their header. (A body of at least 13 bytes yields at least 7.)
    if (k < 16) std::memset(work + k, 0, static_cast<size_t>(16 - k));

    message->sequence = readBigU32(work);
    message->command = work[4];
    message->packetCount = readBigU16(work + 5);
    message->packetIndex = readBigU16(work + 7);
    message->payloadLength = readBigU16(work + 9);
    message->checksum = readBigU16(work + k - 2);

    // The sum covers header and payload: everything but the checksum bytes.
    if (static_cast<uint16_t>(sum - work[k - 2] - work[k - 1]) != message->checksum) return LINK_DECODE_CHECKSUM;
    if (message->payloadLength != k - 13) return LINK_DECODE_LENGTH;
    if (message->packetIndex >= message->packetCount) return LINK_DECODE_INDEX;
    return LINK_DECODED;
}

}  // namespace

namespace {

inline bool anyFlag(Bytes16 flags) {
    Words16 w = reinterpret_cast<Words16>(flags);
    return (w[0] | w[1]) != 0;
}

// A running byte sum of whole vectors: on x86 each sixteen bytes are summed
// into two 64-bit lanes at once (psadbw); elsewhere as 16-bit pairs.
#if defined(__SSE2__)
struct VectorSum {
    __m128i lanes = _mm_setzero_si128();
    void add(Bytes16 v) {
        __m128i x;
        std::memcpy(&x, &v, sizeof x);
        lanes = _mm_add_epi64(lanes, _mm_sad_epu8(x, _mm_setzero_si128()));
    }
    uint32_t total() const {
        uint64_t w[2];
        std::memcpy(w, &lanes, sizeof w);
        return static_cast<uint32_t>(w[0] + w[1]);
    }
};
#else
struct VectorSum {
    Lanes16 lanes = {0, 0, 0, 0, 0, 0, 0, 0};
    void add(Bytes16 v) { addBytes16(&lanes, v); }
    uint32_t total() const { return laneTotal(lanes); }
};
#endif

// The run of unescapeLinkRun while both the input and the room hold at
// least 32 bytes, 32 bytes a step: in[*i, n) is unescaped into out from *k
// on, the bytes produced are added to *total and *vectorTotal, and *i and
// *k move on. Runs without an FF are copied and summed whole; a block that
// holds an FF is stored whole (the room allows it), its bytes before the FF
// are summed, and the escape is read as unescapeFrameBody reads it.
typedef void (*WideRun)(const uint8_t* in, int n, int* i, uint8_t* out, int room, int* k, uint32_t* total,
                        uint64_t* vectorTotal);

#if defined(DURIRERA_WIDE_RUNS)
// The 32-byte values stay in registers: MinGW cannot align its stack to 32
// bytes for them.
__attribute__((target("avx2"))) void wideRunAvx2(const uint8_t* in, int n, int* iAt, uint8_t* out, int room, int* kAt,
                                                 uint32_t* total, uint64_t* vectorTotal) {
    const __m256i ff = _mm256_set1_epi8(static_cast<char>(0xFF));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i positions = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                               21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    __m256i lanes = zero;
    int i = *iAt;
    int k = *kAt;
    uint32_t bytes = 0;
    while (n - i >= 32 && room - k >= 32) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        uint32_t hits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, ff)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), a);
        if (hits == 0) {
            lanes = _mm256_add_epi64(lanes, _mm256_sad_epu8(a, zero));
            i += 32;
            k += 32;
            continue;
        }
        // The bytes before the first FF stand as they are.
        int j = __builtin_ctz(hits);
        __m256i before = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(j)), positions);
        lanes = _mm256_add_epi64(lanes, _mm256_sad_epu8(_mm256_and_si256(a, before), zero));
        i += j;
        k += j;
        // The FF; one in the last byte meets the frame's closing FE and
        // stands for itself.
        uint8_t b = 0xFF;
        if (++i < n) {
            uint8_t follower = in[i];
            if (follower == 0xFC || follower == 0xBB || follower == 0xEE) {
                b = follower == 0xFC ? 0xFF : follower == 0xBB ? 0xFB : 0xFE;
                ++i;
            }
        }
        out[k++] = b;
        bytes += b;
    }
    __m128i pair = _mm_add_epi64(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
    pair = _mm_add_epi64(pair, _mm_unpackhi_epi64(pair, pair));
    uint64_t sum;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&sum), pair);
    *vectorTotal += sum;
    *total += bytes;
    *iAt = i;
    *kAt = k;
}
#endif

// The run of 32 bytes a step, or null for 16: AVX2 when the processor has
// it (tests may choose the narrower one).
WideRun pickWideRun() {
#if defined(DURIRERA_WIDE_RUNS)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return wideRunAvx2;
#endif
    return nullptr;
}

std::atomic<WideRun> wideRun{pickWideRun()};

}  // namespace

int unescapeLinkRun(const uint8_t* in, int n, int* at, uint8_t* out, int room, int* produced, uint32_t* sum) {
    static const Bytes16 positions = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    int i = *at;
    int k = 0;
    uint32_t total = 0;
    uint64_t wideTotal = 0;
    VectorSum vectors;
    const WideRun wide = wideRun.load(std::memory_order_relaxed);
    // The wide run takes all but the last 32 bytes of input or room.
    if (wide != nullptr && n - i >= 32 && room >= 32) wide(in, n, &i, out, room, &k, &total, &wideTotal);
    for (;;) {
        // Whole vectors while both the input and the room allow them: runs
        // without an FF are copied and summed 32 bytes at a time.
        int span = n - i < room - k ? n - i : room - k;
        const uint8_t* from = in + i;
        uint8_t* to = out + k;
        int done = 0;
        while (done + 32 <= span) {
            Bytes16 v = loadBytes16(from + done);
            Bytes16 u = loadBytes16(from + done + 16);
            if (anyFlag(reinterpret_cast<Bytes16>((v == 0xFF) | (u == 0xFF)))) break;
            std::memcpy(to + done, &v, sizeof v);
            std::memcpy(to + done + 16, &u, sizeof u);
            vectors.add(v);
            vectors.add(u);
            done += 32;
        }
        if (done + 16 <= span) {
            Bytes16 v = loadBytes16(from + done);
            Bytes16 flags = reinterpret_cast<Bytes16>(v == 0xFF);
            std::memcpy(to + done, &v, sizeof v);
            if (!anyFlag(flags)) {
                vectors.add(v);
                i += done + 16;
                k += done + 16;
                continue;
            }
            // The bytes before the first FF stand as they are.
            int j = firstFlagged16(reinterpret_cast<Words16>(flags));
            vectors.add(v & reinterpret_cast<Bytes16>(positions < static_cast<uint8_t>(j)));
            i += done + j;
            k += done + j;
        } else {
            i += done;
            k += done;
            // Less room than a vector (a header): taken whole when the
            // input holds a vector and no FF falls within the room.
            int left = room - k;
            if (left > 0 && left < 16 && n - i >= 16) {
                Bytes16 v = loadBytes16(in + i);
                Bytes16 within = reinterpret_cast<Bytes16>(positions < static_cast<uint8_t>(left));
                if (!anyFlag(reinterpret_cast<Bytes16>(v == 0xFF) & within)) {
                    std::memcpy(out + k, &v, static_cast<size_t>(left));
                    vectors.add(v & within);
                    i += left;
                    k += left;
                    break;
                }
            }
        }
        // One byte (an FF, or one near the end of the input or the room).
        if (i >= n) {
            *at = i;
            *produced = k;
            *sum += total + vectors.total() + static_cast<uint32_t>(wideTotal);
            return LINK_RUN_INPUT_END;
        }
        if (k >= room) break;
        uint8_t b = in[i++];
        if (b == 0xFF && i < n) {
            // The same reading of an FF as in unescapeFrameBody; one in the
            // last byte meets the frame's closing FE and stands for itself.
            uint8_t follower = in[i];
            if (follower == 0xFC || follower == 0xBB || follower == 0xEE) {
                b = follower == 0xFC ? 0xFF : follower == 0xBB ? 0xFB : 0xFE;
                ++i;
            }
        }
        out[k++] = b;
        total += b;
    }
    *at = i;
    *produced = k;
    *sum += total + vectors.total() + static_cast<uint32_t>(wideTotal);
    return LINK_RUN_OUTPUT_FULL;
}

int selectLinkRunVectors(int width) {
    if (width == 16) {
        wideRun.store(nullptr, std::memory_order_relaxed);
        return 1;
    }
    WideRun best = pickWideRun();
    if (width != 32 || best == nullptr) return 0;
    wideRun.store(best, std::memory_order_relaxed);
    return 1;
}

// Looking for FB and then for FE only before it scans each byte at most
// twice.
int findLinkDelimiter(const uint8_t* p, int from, int n) {
    int start = findByte(p, from, n, LINK_START);
    return findByte(p, from, start, LINK_END);
}

int decodeLinkFrame(const uint8_t* frame, int length, LinkMessage* message) {
    uint8_t work[LINK_FRAME_MAX];
    int result = decodeIntoWork(frame, length, message, work);
    if (result != LINK_DECODED) return result;
    if (message->payloadLength != 0 && message->payload != nullptr)
        std::memcpy(message->payload, work + LINK_HEADER_SIZE, message->payloadLength);
    return LINK_DECODED;
}
