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

#endif
