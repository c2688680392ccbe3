// Picture buffers, kept for the next picture instead of being given back.
//
// A freed picture buffer goes to a pool of a few; the next picture takes
// one that is large enough. Reusing memory the process already holds saves
// the page faults of fresh memory on every picture. The pool holds at most
// PICTURE_POOL_SIZE buffers of at most PICTURE_BUFFER_LIMIT bytes each.
// Any thread may take and give back; a taken buffer is the taker's alone.
#ifndef DURIRERA_PICTURE_POOL_H
#define DURIRERA_PICTURE_POOL_H

#include <cstdint>

enum { PICTURE_POOL_SIZE = 4 };

// A buffer of at least size bytes (contents undefined), or null.
uint8_t* takePictureBuffer(uint32_t size);
// Gives a buffer of takePictureBuffer back (null is allowed): kept when the
// pool has room, freed otherwise.
void givePictureBuffer(uint8_t* buffer);
// Frees every buffer in the pool (the stop of the server).
void emptyPicturePool(void);

#endif
