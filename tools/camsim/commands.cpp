// The camera's answers to the device commands.
#include "camsim/commands.h"

#include <utility>

namespace camsim {

// Builds the camera's answers to device commands and picks recorded frames by command byte. The
// report payload is built once, when the responder is installed, and the lambda owns it, so later
// changes to the caller's list don't reach the answers. Its length byte counts bytes, not entries:
// two entries give 4, and at most 127 entries fit.
Bytes statusReportPayload(const std::vector<StatusEntry>& entries) {
    Bytes payload;
    putU16(payload, 0x000A);
    putU16(payload, 0x0004);
    payload.push_back(static_cast<uint8_t>(entries.size() * 2));
    for (const StatusEntry& e : entries) {
        payload.push_back(e.type);
        payload.push_back(e.value);
    }
    return payload;
}

static bool isStatusQuery(const Frame& f) {
    // The size check must come first, as it guards both two-byte reads.
    return f.command == 'Y' && f.payload.size() >= 4 && getU16(&f.payload[0]) == 0x000A &&
           getU16(&f.payload[2]) == 0x0004;
}

void addCommandResponder(Camera& camera, const std::vector<StatusEntry>& report) {
    Bytes reportPayload = statusReportPayload(report);
    camera.addResponder([reportPayload = std::move(reportPayload)](Camera& cam, const Frame& f) {
        switch (f.command) {
        case 'R':
        case 'B':
        case 'L':
        case 'O':
        case 'P': cam.sendFrame(f.sequence, f.command, f.packetCount, f.packetIndex, Bytes{0x00}); break;
        case 'Y':
            if (isStatusQuery(f)) cam.sendFrame(f.sequence, 'Y', f.packetCount, f.packetIndex, reportPayload);
            break;
        default: break;
        }
    });
}

std::vector<Frame> framesWithCommand(const Camera& camera, uint8_t command) {
    std::vector<Frame> out;
    for (Frame& f : camera.frames())
        if (f.command == command) out.push_back(std::move(f));
    return out;
}

}  // namespace camsim
