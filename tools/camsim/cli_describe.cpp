// camsim program: frames described for people.
#include "camsim/cli_describe.h"

#include <cstdio>

#include "camsim/cli_print.h"
#include "camsim/plate.h"
#include "camsim/whitelist.h"

namespace camsim {

namespace {

// Turns a decoded frame into one line of text and builds frames with a wrong checksum.
// describeServerFrame picks the wording by command byte and hands 'J' to describePlateAnswer and
// 'Y' and 'Z' to describeFunction. Payload sizes are checked before fixed offsets are read, so a
// short payload gets a plainer description. The functions share no state; format serves them for
// numbers, with at most 159 characters a call.
std::string format(const char* fmt, unsigned a = 0, unsigned b = 0, unsigned c = 0) {
    char text[160];
    // The format names as many numbers as it uses, at most three.
    // cppcheck-suppress wrongPrintfScanfArgNum
    std::snprintf(text, sizeof text, fmt, a, b, c);
    return text;
}

std::string commandName(uint8_t command) {
    // Printable ASCII is shown in quotes and other bytes as decimal numbers: 0x46 gives 'F', 0x80
    // gives 128.
    if (command >= 0x20 && command < 0x7F) return std::string("'") + static_cast<char>(command) + "'";
    return format("%u", command);
}

std::string textAt(const Bytes& p, size_t offset, size_t length) {
    if (offset >= p.size()) return std::string();
    // The offset is known to lie inside the payload here, so the subtraction cannot wrap; a length
    // that is too large is cut to what is there.
    if (length > p.size() - offset) length = p.size() - offset;
    return cliShow(std::string(p.begin() + static_cast<std::ptrdiff_t>(offset),
                               p.begin() + static_cast<std::ptrdiff_t>(offset + length)));
}

std::string describeFunction(const Frame& f) {
    const Bytes& p = f.payload;
    if (p.size() < 4) return format("%u-byte payload", static_cast<unsigned>(p.size()));
    // The payload opens with two big-endian words: 00 0F 00 07 is function 000F, sub 0007.
    unsigned function = getU16(&p[0]), sub = getU16(&p[2]);
    std::string head = format("%04X/%04X ", function, sub);
    if (f.command == 'Y' && function == 0x000A && sub == 0x0004) return head + "signal-and-state query";
    if (f.command == 'Y' && function == 0x000B) return head + "time of day";
    if (f.command == 'Y' && function == 0x000D) return head + "capability answer";
    if (f.command == 'Z' && function == 0x000A && sub == 0x0002) return head + "close the barrier";
    if (f.command == 'Z' && function == 0x000F && sub == 0x0001)
        return head + "LED free text \"" + textAt(p, 5, p.size()) + "\"";
    if (f.command == 'Z' && function == 0x000F && sub == 0x0002) return head + "time of day";
    // Bytes 5 and 6 hold the text length and the text starts at 7. With fewer than 7 bytes the
    // frame falls through to the plain byte count below.
    if (f.command == 'Z' && function == 0x000F && sub == 0x0007 && p.size() >= 7) {
        size_t n = getU16(&p[5]);
        return head + format("speak (interrupt %u) \"", p[4]) + textAt(p, 7, n) + "\"";
    }
    if (f.command == 'Z' && function == 0x000F && sub == 0x0009 && p.size() >= 9)
        return head + format("voice settings: speed %u tone %u", p[4], p[5]) +
               format(" volume %u voice %u basis %u", p[6], p[7], p[8]);
    if (f.command == 'Z' && function == 0x0003) return head + "LED status display";
    return head + format("%u-byte payload", static_cast<unsigned>(p.size()));
}

std::string describePlateAnswer(const Frame& f) {
    if (f.packetIndex == 0) return f.payload.size() == 1 && f.payload[0] == 0 ? "head acknowledged" : "head answer";
    if (f.payload.empty())
        return format("picture complete (piece %u of %u acknowledged)", f.packetIndex, f.packetCount - 1u);
    std::vector<uint16_t> missing = missingPieces(f);
    std::string list;
    for (uint16_t i : missing) list += (list.empty() ? "" : ",") + std::to_string(i);
    return "missing pieces " + list;
}

}  // namespace

std::string describeServerFrame(const Frame& f) {
    std::string name = commandName(f.command) + " ";
    // decodeFrame also delivers frames whose sum is wrong, so they are marked and still described.
    if (!f.checksumOk) name += "(bad checksum!) ";
    switch (f.command) {
    case 'C': return name + "hello answered";
    case 'V': return name + "version request";
    case 'F': return name + format("heartbeat answer (sequence %u)", f.sequence);
    case 'J': return name + describePlateAnswer(f);
    case 'G': return name + "capture request";
    case 'B': return name + "reboot";
    case 'R': return name + "open the barrier";
    case 'L': return name + "hold the barrier open";
    case 'O': return name + "release the barrier";
    case 'P': return name + format("LED pass display (%u-byte record)", static_cast<unsigned>(f.payload.size()));
    case 'Y':
    case 'Z': return name + describeFunction(f);
    case WHITELIST_COMMAND_BYTE:
        // The size test covers the four-byte total read from offset 2; a shorter first packet is
        // described like a data packet.
        if (f.packetIndex == 0 && f.payload.size() >= 22)
            return name + format("white list announced: %u bytes in %u data packets", getU32(&f.payload[2]),
                                 f.packetCount - 1u);
        // The first two payload bytes are not counted as data, and a payload of two bytes or fewer
        // shows 0.
        return name + format("white list packet %u of %u (%u bytes)", f.packetIndex, f.packetCount - 1u,
                             static_cast<unsigned>(f.payload.size() > 2 ? f.payload.size() - 2 : 0));
    default: return name + format("%u-byte payload", static_cast<unsigned>(f.payload.size()));
    }
}

Bytes encodeFrameBadSum(uint32_t sequence, uint8_t command, uint16_t packetCount, uint16_t packetIndex,
                        const Bytes& payload) {
    Bytes frame = encodeFrame(sequence, command, packetCount, packetIndex, payload);
    Frame f;
    decodeFrame(frame.data(), frame.size(), &f);
    // The cast wraps FFFF to 0000, which still differs from the true sum.
    uint16_t bad = static_cast<uint16_t>(f.checksum + 1);
    // Walk back over the two (possibly escaped) checksum bytes before FE. An
    // FF in the stream is always the first byte of an escape pair.
    size_t pos = frame.size() - 1;
    // For a sum of FB10 the frame ends in FF BB 10 FE. The first round steps to 10, the second to
    // BB and on to its FF, so the cut falls before the whole pair.
    for (int k = 0; k < 2; ++k) {
        pos -= 1;
        if (frame[pos - 1] == 0xFF) pos -= 1;
    }
    Bytes out(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(pos));
    for (uint8_t v : {static_cast<uint8_t>(bad >> 8), static_cast<uint8_t>(bad)}) {
        // The new bytes need their own escaping, as adding one can create a reserved value: 12FA
        // becomes 12FB and is sent as 12 FF BB.
        if (v == 0xFF || v == 0xFB || v == 0xFE) {
            out.push_back(0xFF);
            out.push_back(v == 0xFF ? 0xFC : v == 0xFB ? 0xBB : 0xEE);
        } else {
            out.push_back(v);
        }
    }
    out.push_back(0xFE);
    return out;
}

}  // namespace camsim
