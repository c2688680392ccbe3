// White-list transfer (placeholder).
#include "whitelist/transfer.h"
void handleWhiteListReply(const LinkMessage*, ClientSlot*) {}
void whiteListHeartbeatStep(ClientSlot*) {}
void whiteListDropStep_locked(ClientSlot*, WhiteListEnd* end) { end->pending = 0; }
void reportWhiteListEnd(const WhiteListEnd*) {}
