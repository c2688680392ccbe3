// A white list read whole into memory before its upload starts.
//
// The export reads the file once, on the application's thread and with no
// lock held: exactly the size it checked (a file that yields more or fewer
// bytes, because it grows or shrinks meanwhile, is refused with the size
// error), digests those same bytes, and the transfer sends from them. No
// white-list file is touched on the receive thread or under tableLock, so
// a list on a share whose reads stall delays no camera.
//
// The buffer is read-only once made and shared: with "ALL" every camera's
// transfer holds a reference to the one buffer. The last reference given
// back frees it: after tableLock is released (reportWhiteListEnd, when a
// transfer ends on the receive thread; the export, for a transfer replaced
// or never started), or at the stop while the table is cleared.
#ifndef DURIRERA_LIST_BUFFER_H
#define DURIRERA_LIST_BUFFER_H

#include <atomic>
#include <cstdint>

struct WhiteListBuffer {
    std::atomic<int> references;
    int32_t size;
    uint8_t digest[16];  // MD5 of bytes[0, size); 16 zero bytes when the system's MD5 refuses
    uint8_t* bytes;
};

// Reads the ordinary file at path whole. 0 with a new buffer holding one
// reference; -5 it cannot be opened, is no ordinary file (a FIFO or a
// device is refused before a byte is read) or no memory is left for it;
// -6 empty, over 2 MiB, or not of the size it had when it was opened.
int loadWhiteList(const char* path, WhiteListBuffer** out);
// One more reference (list may be null); returns list.
WhiteListBuffer* holdWhiteList(WhiteListBuffer* list);
// Gives one reference back (list may be null); the last frees the buffer.
void releaseWhiteList(WhiteListBuffer* list);

#endif
