// The camera's side of the device commands: it answers them as a camera
// does, so tests see the library's sends and the answers' way back.
//
// Every frame the camera receives is recorded by Camera::frames(); this
// responder only answers:
//   'R', 'B', 'L', 'O', 'P'   the header echoed (sequence, command, packet
//                             count and index) with the payload 00
//   'Y' 000A/0004 (query)     a signal-and-state report 'Y' 000A/0004:
//                             byte 4 = length of the entry list, then one
//                             type byte and one value byte per entry; the
//                             query's header is echoed
// Other commands ('G', 'Z', ...) are recorded and not answered.
#ifndef CAMSIM_COMMANDS_H
#define CAMSIM_COMMANDS_H

#include <cstdint>
#include <vector>

#include "camsim/camsim.h"

namespace camsim {

struct StatusEntry {
    uint8_t type;  // 0: four flags in bits 0-3, 1: two flags in bits 0-1
    uint8_t value;
};

// The payload of a signal-and-state report.
Bytes statusReportPayload(const std::vector<StatusEntry>& entries);

// Installs the command answers on the camera (report entries as given; the
// default reports type 0 = 0x0B and type 1 = 0x02).
void addCommandResponder(Camera& camera,
                         const std::vector<StatusEntry>& report = {StatusEntry{0, 0x0B}, StatusEntry{1, 0x02}});

// The received frames with this command byte, in arrival order.
std::vector<Frame> framesWithCommand(const Camera& camera, uint8_t command);

}  // namespace camsim

#endif
