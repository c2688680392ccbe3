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

// Reads the frame that starts with the FB at p[start], in one pass over its
// body, up to the next FB or FE. Returns that delimiter's position, or n
// when the input ends first. When it is an FE that closes a frame of 3 to
// 2,075 bytes, the frame has been decoded and handed to its handler and
// *result is the dispatch result (-1 when it does not decode); otherwise
// *result is left as it was.
int scanAndDispatchFrame(const uint8_t* p, int n, int start, ClientSlot* slot, int* result);

#endif
