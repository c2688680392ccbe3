// The cameras' own messages: the heartbeat, and the 'Y' and 'Z' requests
// and reports.
#ifndef DURIRERA_DEVICE_REQUESTS_H
#define DURIRERA_DEVICE_REQUESTS_H

#include <cstdint>

struct ClientSlot;
struct LinkMessage;

// The heartbeat ('F') is answered with its own header and the one byte 00;
// neither is logged.
void answerHeartbeat(const LinkMessage* message, ClientSlot* slot);
void handleDeviceRequestY(const LinkMessage* message, ClientSlot* slot);
void handleDeviceRequestZ(const LinkMessage* message, ClientSlot* slot);
// Answers with the request's header echoed; logs "Respond(%s):%s\n" at
// level 6 under IP addressing. 0, or -1 for a bad payload argument.
int sendDeviceReply(const LinkMessage* request, const uint8_t* payload, int length, ClientSlot* slot);

#endif
