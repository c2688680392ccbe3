// Cutting frames out of a camera's byte stream and decoding them.
//
// The reassembly knows nothing of who sent the bytes: its caller keeps the
// carry of each connection and hands a `peer` pointer through to its sink,
// which alone knows what the pointer stands for.
#ifndef DURIRERA_STREAM_H
#define DURIRERA_STREAM_H

#include <cstdint>

#include "link/codec.h"

// The reassembly takes a stream this many bytes at a time, each piece as
// one read of this size would have been.
enum { LINK_READ_MAX = 8303 };

// An unfinished frame carried from one read to the next. All zero: none.
struct LinkCarry {
    int32_t length;
    uint8_t bytes[LINK_RECEIVED_FRAME_MAX];
};

// Where the reassembly's frames go: the caller's two handlers (the receive
// loop passes its dispatch, server/dispatch.h).
struct LinkFrameSink {
    // Where the payload of a frame with this command, packet index and
    // announced length may be unescaped straight away, before the frame is
    // known to be whole; null for the reassembly's own body buffer. May be
    // null itself.
    uint8_t* (*payloadPlace)(void* peer, uint8_t command, uint16_t index, uint16_t length);
    // A frame that decoded: the message (its payload where payloadPlace put
    // it, or in the body buffer) and the frame's bytes as they came. The
    // result is what feedReceivedBytes returns for it.
    int (*deliver)(const LinkMessage* message, void* peer, const uint8_t* frame, int length);
};

// Feeds one read's bytes; each frame is decoded and delivered to sink (with
// peer) as it completes, and an unfinished one is kept in carry. Returns the
// last result: the sink's for a frame that decoded, -1 for one that did
// not, 0 when no frame completed.
int feedReceivedBytes(const uint8_t* bytes, int count, LinkCarry* carry, void* peer, const LinkFrameSink* sink);

// Reads the frame that starts with the FB at p[start], in one pass over its
// body, up to the next FB or FE. Returns that delimiter's position, or n
// when the input ends first. When it is an FE that closes a frame of 3 to
// 2,075 bytes, the frame has been decoded (with decodeLinkFrame's checks)
// and, when it decoded, delivered; *result is then the sink's result, or
// -1 when it did not decode. Otherwise *result is left as it was.
int scanLinkFrame(const uint8_t* p, int n, int start, void* peer, const LinkFrameSink* sink, int* result);

#endif
