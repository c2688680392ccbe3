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

// One read's bytes of the camera in slot, through the reassembly (with the
// slot's carry) to the dispatch: feedReceivedBytes's result. Receive thread
// only.
int feedCameraBytes(const uint8_t* bytes, int count, ClientSlot* slot);

#endif
