// camsim: the camera's side of the greeting and of its own requests.
//
// A camera says hello 'C', reports its device ID 'D', answers the server's
// 'V' request with its firmware version, and later sends time requests,
// capability reports, notices and signal-and-state reports ('Y' and 'Z',
// each payload starting with a big-endian function code and sub-code).
//
// Sequence numbers: every helper that takes `sequence` uses the camera's
// next own number when it is 0 (nextCameraSequence).
#ifndef CAMSIM_DIALOGUE_H
#define CAMSIM_DIALOGUE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "camsim/camsim.h"

namespace camsim {

// Numbers from a process-wide counter (from 0x40000000 on), never 0.
uint32_t nextCameraSequence();

// Hello 'C' with payloadLength zero bytes (the server answers by length).
bool sayHello(Camera& cam, size_t payloadLength = 4, uint32_t sequence = 0);
// 'D' with the ID's bytes, followed by a NUL when withNul.
bool sendDeviceId(Camera& cam, const std::string& id, bool withNul = true, uint32_t sequence = 0);
// 'V' reply: two zero bytes, the text, and a NUL when withNul. The request's
// sequence is echoed when answering one.
bool sendVersionReply(Camera& cam, const std::string& text, bool withNul = true, uint32_t sequence = 0);
// Installs a responder that answers every 'V' request of the server with
// cam.versionText as it is at the moment of installing.
void answerVersionRequests(Camera& cam);

// Sends a heartbeat and waits for its answer: when it arrives, the server
// has handled everything this camera sent before. False when the server
// closed the connection (a refused camera is dropped at its next data) or
// nothing came within timeoutMs.
bool heartbeatBarrier(Camera& cam, int timeoutMs = 3000);

// Connects from localIp to 127.0.0.1:port and runs the whole greeting:
// hello, the 'V' request, the device ID (when given) and the version reply.
// True when the camera ends up admitted; false when it was refused (it has
// then been dropped: its first data after the refusal closes it), when no
// 'V' request came, or on a time-out. Deterministic: every step waits for
// the server's answer or a heartbeat barrier, never for a fixed time.
// The camera's record then holds the 'C', 'V', 'D' and 'F' frames of the
// greeting; clearFrames() before counting frames of your own.
bool admit(Camera& cam, uint16_t port, const char* localIp, const char* version = "IPC_Charge_A_4.0",
           const char* deviceId = nullptr, int timeoutMs = 3000);

// 'Y' or 'Z' with the head (function, sub) followed by the rest.
bool sendRequest(Camera& cam, uint8_t command, uint16_t function, uint16_t sub, const Bytes& rest = Bytes(),
                 uint32_t sequence = 0, uint16_t packetCount = 1, uint16_t packetIndex = 0);
// 'Y' 000D/0000 with the two capability words.
bool sendCapabilityReport(Camera& cam, uint16_t word1, uint16_t word2, uint32_t sequence = 0);
// 'Y' 000B/0001.
bool sendTimeRequestY(Camera& cam, uint32_t sequence = 0);
// 'Z' 000F/0002 with the byte that the answer echoes.
bool sendTimeRequestZ(Camera& cam, uint8_t echoByte, uint32_t sequence = 0);
// A notice: 'Y' function/sub (4/any, 6/1, 6/2) or 'Z' 000F/0005, /0006.
bool sendNotice(Camera& cam, uint8_t command, uint16_t function, uint16_t sub, uint32_t sequence = 0);
// 'Y' 000A/0004 with (type, value) entries; byte 4 is 2 per entry.
typedef std::vector<std::pair<uint8_t, uint8_t>> StateEntries;
bool sendStateReport(Camera& cam, const StateEntries& entries, uint32_t sequence = 0);
// As above with byte 4 given as it is (it may disagree with the entries).
bool sendStateReportRaw(Camera& cam, uint8_t listLength, const Bytes& entryBytes, uint32_t sequence = 0);

}  // namespace camsim

#endif
