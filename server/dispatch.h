// The receive loop's dispatch: a decoded frame goes to the handler of its
// command byte (the handshake, the device requests, plate results,
// white-list replies, answers to commands).
#ifndef DURIRERA_DISPATCH_H
#define DURIRERA_DISPATCH_H

#include <cstdint>

#include "link/stream.h"

struct ClientSlot;

// The sink the receive loop gives the reassembly (feedReceivedBytes):
// picture pieces are unescaped straight into the picture in progress, and
// every frame that decodes is dispatched.
extern const LinkFrameSink dispatchSink;

// One whole frame FB .. FE of the camera in slot, decoded on its own and
// dispatched (receive thread only): -1 when it does not decode, else 0.
int dispatchLinkFrame(const uint8_t* frame, int length, ClientSlot* slot);

#endif
