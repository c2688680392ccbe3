// The stop-and-wait white-list upload (command 151).
#ifndef DURIRERA_TRANSFER_H
#define DURIRERA_TRANSFER_H

#include <cstdint>
#include <cstdio>

struct ClientSlot;
struct LinkMessage;

enum {
    WHITELIST_COMMAND = 151,
    WHITELIST_CHUNK = 1000,
    WHITELIST_MAX_SIZE = 2097152
};

// The end of a transfer as the application hears of it.
struct WhiteListEnd {
    int pending;  // 1: call the callback with what follows
    char name[16];
    int progress;
    int state;
};

int startWhiteListTransfer(ClientSlot* slot, const char* txtPath);  // 0, -5, -6
// Digest of an open file (read in 1,024-byte blocks, then closed).
void computeFileMd5(FILE* file, uint8_t digest[16]);
void sendWhiteListChunk(ClientSlot* slot);
void handleWhiteListReply(const LinkMessage* message, ClientSlot* slot);
void whiteListHeartbeatStep(ClientSlot* slot);
// Called under tableLock by the drop; fills end for a call after the lock.
void whiteListDropStep_locked(ClientSlot* slot, WhiteListEnd* end);
// Calls the callback and writes the end line (no lock held).
void reportWhiteListEnd(const WhiteListEnd* end);

#endif
