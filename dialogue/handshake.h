// A new camera's greeting: hello 'C', device ID 'D', version reply 'V'.
#ifndef DURIRERA_HANDSHAKE_H
#define DURIRERA_HANDSHAKE_H

#include <cstdint>

struct ClientSlot;
struct LinkMessage;

void handleHello(const LinkMessage* message, ClientSlot* slot);
// idBuffer: 12 zero bytes from the dispatch. 0, or -1 when refused.
int handleDeviceId(const LinkMessage* message, ClientSlot* slot, char* idBuffer);
void handleVersionReply(const LinkMessage* message, ClientSlot* slot);

// After the addressing mode became device IDs (receive thread): the index
// of the first admitted camera that may not stay, or -1. A camera may not
// stay when its ID is unusable ("" or "ALL") or an admitted camera before
// it in the table holds the same ID (the earlier one keeps it). The line
// that says why is written here; the caller drops the camera and asks
// again.
enum IdentityConflict { IDENTITY_DUPLICATE = 1, IDENTITY_UNUSABLE = 2 };
int nextIdentityConflict(int* reason);

#endif
