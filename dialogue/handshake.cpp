// Handshake (placeholder).
#include "dialogue/handshake.h"
void handleHello(const LinkMessage*, ClientSlot*) {}
int handleDeviceId(const LinkMessage*, ClientSlot*, char*) { return 0; }
void handleVersionReply(const LinkMessage*, ClientSlot*) {}
