// Every message leaves the library through these senders.
#ifndef DURIRERA_SENDER_H
#define DURIRERA_SENDER_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "link/codec.h"
#include "link/output_queue.h"

// The far end of one connection as a send needs it: the socket and the
// output queue every frame goes through (null: nothing is sent).
struct LinkPeer {
    PlatSocket socket;
    OutputQueue* queue;
};

// The process-wide counter that numbers every message the library
// originates; the first value taken is 1.
uint32_t nextCommandSequence(void);
// Tests only: the next value taken will be value + 1.
void setCommandSequenceForTests(uint32_t value);

// Text buffer size that holds the dump of the largest frame.
enum { LINK_DUMP_SIZE = LINK_FRAME_MAX * 3 + 1 };

// An answer to a camera's message: the request's sequence, command, count
// and index, with the given payload (which the message does not own).
LinkMessage answerMessage(const LinkMessage* request, const uint8_t* payload, uint16_t length);

// Encodes the whole frame and sends it through the peer's output queue:
// what the socket does not take at once waits there, in order, and the
// call never waits. Returns 0, or -2 after printing "Pack Error!\n" when
// the message does not encode. A frame that the queue cannot take (the
// camera is then dropped) or that fails at the socket is not reported.
int sendLinkMessage(LinkMessage* message, const LinkPeer* peer);
// As sendLinkMessage, and renders the frame as "%02x " per byte into
// dump[dumpSize] (cut at the buffer's end, always NUL-terminated).
int sendLinkMessageWithDump(LinkMessage* message, const LinkPeer* peer, char* dump, size_t dumpSize);

// Renders bytes as "%02x " each into text[textSize], cut to fit.
void renderHex(const uint8_t* bytes, int length, char* text, size_t textSize);

#endif
