// Cutting frames out of a camera's byte stream.
#ifndef DURIRERA_STREAM_H
#define DURIRERA_STREAM_H

#include <cstdint>

struct ClientSlot;
struct LinkMessage;

// Receives each whole frame (FB .. FE, 3 to 2,075 bytes) as it completes;
// its result is what feedReceivedBytes returns.
typedef int (*LinkFrameHandler)(const uint8_t* frame, int length, ClientSlot* slot);

// Feeds one read's bytes; each frame goes to handle as it completes and an
// unfinished one is carried in the slot. Returns the last handler result
// (0 when none ran).
int feedReceivedBytes(const uint8_t* bytes, int count, ClientSlot* slot, LinkFrameHandler handle);

#endif
