// Device requests (placeholder).
#include "dialogue/device_requests.h"
void handleDeviceRequestY(const LinkMessage*, ClientSlot*) {}
void handleDeviceRequestZ(const LinkMessage*, ClientSlot*) {}
int sendDeviceReply(const LinkMessage*, const uint8_t*, int, ClientSlot*) { return -1; }
