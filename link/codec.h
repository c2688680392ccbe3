// Frames of the camera link.
//
//   FB | escaped body | FE        body = header(11) payload checksum(2)
//   header: sequence(4) command(1) packetCount(2) packetIndex(2) length(2)
// All numbers are big-endian; the checksum is the 16-bit sum of header and
// payload bytes. In the body FF, FB and FE travel as FF FC, FF BB, FF EE.
// The codec works only on its callers' buffers and never allocates.
#ifndef DURIRERA_CODEC_H
#define DURIRERA_CODEC_H

#include <cstddef>
#include <cstdint>
#include <cstring>

enum {
    LINK_FRAME_MAX = 2076,           // largest frame the library sends
    LINK_RECEIVED_FRAME_MAX = 2075,  // longest frame taken from a camera (and carried unfinished)
    LINK_ESCAPED_BODY_MAX = 2074,    // escaped body limit of the encoder
    LINK_PAYLOAD_MAX = 2061,         // largest payload without escapes
    LINK_FRAME_MIN = 15,             // smallest frame the decoder accepts
    LINK_DECODE_PAYLOAD_SIZE = 2060,
    LINK_HEADER_SIZE = 11
};

enum { LINK_START = 0xFB, LINK_END = 0xFE, LINK_ESCAPE = 0xFF };

struct LinkMessage {
    uint32_t sequence;
    uint8_t command;
    uint16_t packetCount;
    uint16_t packetIndex;
    uint16_t payloadLength;
    uint8_t* payload;
    uint16_t checksum;
};

enum { LINK_ENCODE_TOO_LONG = -2 };

// Builds the frame into out[LINK_FRAME_MAX]; stores the checksum into the
// message and the length into *outLength. Returns the frame length, or
// LINK_ENCODE_TOO_LONG when the escaped body would pass 2,074 bytes (or a
// length names payload bytes that are not there).
int encodeLinkMessage(LinkMessage* message, uint8_t* out, int* outLength);

// Undoes the escaping of length bytes; returns the bytes produced. A final
// FF is read against the frame's closing FE and yields FF.
int unescapeFrameBody(uint8_t* out, const uint8_t* in, int length);

// The decoder's results, in the order its checks run after the size.
enum LinkDecodeResult {
    LINK_DECODED = 0,
    LINK_DECODE_SIZE = -1,     // no frame, or under 15 (over 2,075) bytes
    LINK_DECODE_CHECKSUM = 5,  // the sum of header and payload differs
    LINK_DECODE_LENGTH = 4,    // the length field is not the payload's
    LINK_DECODE_INDEX = 3      // packetIndex is not below packetCount
};

// Decodes one frame (FB .. FE inclusive). message->payload must point to
// LINK_DECODE_PAYLOAD_SIZE bytes (or be null). Returns a LinkDecodeResult.
int decodeLinkFrame(const uint8_t* frame, int length, LinkMessage* message);

// The receive path's pass over a frame's body, in[*at, n), which holds no
// FB or FE (n is where the frame's delimiter lies): unescapes into out and
// adds every byte produced to *sum, thirty-two bytes per step between FFs,
// until the end of the body or `room` bytes produced. An FF in the last
// byte meets the frame's closing FE and stands for itself. *at moves past
// what was read and *produced receives the bytes written; whole-vector
// stores may also write anywhere in out[*produced, room). Escapes are read
// as unescapeFrameBody reads them. Returns how the run stopped.
enum { LINK_RUN_INPUT_END = 1, LINK_RUN_OUTPUT_FULL = 2 };
int unescapeLinkRun(const uint8_t* in, int n, int* at, uint8_t* out, int room, int* produced, uint32_t* sum);
// The run takes 32 bytes a step where the processor allows it (AVX2, found
// at start), 16 elsewhere; the results are the same. selectLinkRunVectors
// sets the width (16 or 32) for the runs that start afterwards and returns
// 1, or 0 when this processor has no such width (nothing changes).
int selectLinkRunVectors(int width);
// Position of the first FB or FE in p[from, n), or n.
int findLinkDelimiter(const uint8_t* p, int from, int n);

// Position of the first byte `value` in p[from, n), or n. memchr is the
// quickest search the C library has for one byte (it picks the widest
// vector instructions of the processor it runs on).
inline int findByte(const uint8_t* p, int from, int n, uint8_t value) {
    if (from >= n) return n;
    const void* hit = std::memchr(p + from, value, static_cast<size_t>(n - from));
    return hit != nullptr ? static_cast<int>(static_cast<const uint8_t*>(hit) - p) : n;
}

#endif
