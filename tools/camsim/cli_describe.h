// camsim program: what a frame from the server means, in words.
#ifndef CAMSIM_CLI_DESCRIBE_H
#define CAMSIM_CLI_DESCRIBE_H

#include <string>

#include "camsim/camsim.h"

namespace camsim {

// One line for a frame that the server sent ("'V' version request", "'J'
// missing pieces 2,5", "'Z' LED text \"...\"", ...). GBK texts in it are
// shown for the terminal.
std::string describeServerFrame(const Frame& f);

// The frame as camsim's own encoder makes it, but with a checksum that is
// wrong by one: the server must discard it.
Bytes encodeFrameBadSum(uint32_t sequence, uint8_t command, uint16_t packetCount, uint16_t packetIndex,
                        const Bytes& payload);

}  // namespace camsim

#endif
