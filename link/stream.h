// Cutting frames out of a camera's byte stream and dispatching them.
#ifndef DURIRERA_STREAM_H
#define DURIRERA_STREAM_H

#include <cstdint>

struct ClientSlot;
struct LinkMessage;

// Feeds one read's bytes; frames are dispatched as they complete and an
// unfinished one is carried in the slot. Returns the last dispatch result.
int feedReceivedBytes(const uint8_t* bytes, int count, ClientSlot* slot);
// Decodes one frame and hands it to its handler: -1 when it does not
// decode, else 0.
int dispatchLinkFrame(const uint8_t* frame, int length, ClientSlot* slot);

#endif
