// Reassembly and dispatch (placeholder until the link lands).
#include "link/stream.h"
int feedReceivedBytes(const uint8_t*, int, ClientSlot*) { return 0; }
int dispatchLinkFrame(const uint8_t*, int, ClientSlot*) { return -1; }
