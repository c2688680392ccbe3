// Picture buffers, kept for the next picture instead of being given back.
//
// A freed picture buffer goes back to the pool; the next picture takes the
// smallest pooled buffer that is large enough. Reusing memory the process
// already holds saves the page faults of fresh memory on every picture.
//
// The pool keeps every buffer that comes back, up to PICTURE_POOL_SIZE of
// them, so it holds as many as were ever in use at once: with n cameras
// sending at the same time, the memory of n pictures stays and serves them
// all. A take makes a new buffer only when the pool is empty (when none
// fits, the smallest pooled one is freed first), so the buffers in being,
// taken and pooled together, never outnumber the most pictures that were
// in flight at once. Each is at most PICTURE_BUFFER_LIMIT bytes (and a
// 16-byte head): with 200 cameras, at most 200 x 1,047,568 bytes (200 MiB),
// as with pictures that are never kept; 200 x 300 KB pictures keep 60 MB.
// Everything is freed when the server stops (emptyPicturePool).
//
// Any thread may take and give back: one short lock per picture (never per
// piece), taken with no other lock or with tableLock held, and never held
// across the allocator.
#ifndef DURIRERA_PICTURE_POOL_H
#define DURIRERA_PICTURE_POOL_H

#include <cstdint>

enum { PICTURE_POOL_SIZE = 256 };

// A buffer of at least size bytes (contents undefined), or null.
uint8_t* takePictureBuffer(uint32_t size);
// Gives a buffer of takePictureBuffer back (null is allowed): kept when the
// pool has room, freed otherwise.
void givePictureBuffer(uint8_t* buffer);
// Frees every buffer in the pool (the stop of the server).
void emptyPicturePool(void);

#endif
