// Senders (placeholder until the link lands).
#include "link/sender.h"
#include <atomic>
static std::atomic<uint32_t> commandSequence{0};
uint32_t nextCommandSequence(void) { return commandSequence.fetch_add(1) + 1; }
void setCommandSequenceForTests(uint32_t value) { commandSequence.store(value); }
int sendLinkMessage(LinkMessage*, ClientSlot*) { return -2; }
int sendLinkMessageWithDump(LinkMessage*, ClientSlot*, char* dump, size_t size) { if (size) dump[0] = 0; return -2; }
void renderHex(const uint8_t*, int, char* text, size_t size) { if (size) text[0] = 0; }
