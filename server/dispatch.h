// The receive loop's handler of a whole frame: decodes it and hands the
// message to the handler of its command byte (the handshake, the device
// requests, plate results, white-list replies, answers to commands).
#ifndef DURIRERA_DISPATCH_H
#define DURIRERA_DISPATCH_H

#include <cstdint>

struct ClientSlot;

// A frame FB .. FE of the camera in slot (receive thread only): -1 when it
// does not decode, else 0. Given to feedReceivedBytes as its handler.
int dispatchLinkFrame(const uint8_t* frame, int length, ClientSlot* slot);

#endif
