// Frame codec (placeholder until the link lands).
#include "link/codec.h"
int encodeLinkMessage(LinkMessage*, uint8_t*, int*) { return -2; }
int unescapeFrameBody(uint8_t*, const uint8_t*, int) { return 0; }
int decodeLinkFrame(const uint8_t*, int, LinkMessage*) { return -1; }
