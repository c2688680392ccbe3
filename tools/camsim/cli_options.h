// camsim program: its command line.
#ifndef CAMSIM_CLI_OPTIONS_H
#define CAMSIM_CLI_OPTIONS_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "camsim/plate.h"

namespace camsim {

struct CliOptions {
    std::string serverIp;  // a literal IPv4 address, never a name
    uint16_t port = 0;
    int cameras = 1;
    std::string localIp;   // first camera's source address ("" = the system's choice)
    std::string idPrefix;  // device IDs <prefix>001, <prefix>002, ...
    std::string deviceId;  // one device ID for every camera ("" = none, or idPrefix's)
    std::string version = "IPC_Charge_A_4.0";
    int heartbeatMs = 5000;
    int plates = 0;
    int intervalMs = 1000;
    std::vector<std::string> plateTexts;  // GBK, cycled
    std::string headText = "CAMSIM";      // GBK
    std::vector<int> colours;             // cycled
    int confidence = 95;
    std::vector<std::string> pictureFiles;  // JPEG files, cycled
    PlateRect rect{{220, 250, 420, 300}};
    bool addTrailer = true;  // append a trailer to files that lack one
    std::string whitelistDir;
    std::set<uint16_t> losePieces;
    size_t splitFrames = 0;
    int splitPauseMs = 1;
    bool corruptSums = false;
    int goSilentAfterMs = -1;
    int stopReadingAfterMs = -1;
    bool disconnectMidPicture = false;
    int durationMs = -1;
    int connectWaitMs = 5000;  // retry the connection for this long
    int replyWaitMs = 5000;    // wait for the server's answers this long
    bool verbose = false;
    bool quiet = false;
    std::string writeSample;  // write the built-in picture to this file and exit
};

// Parses argv into options. Returns 0 to run, 1 after printing help, 2 on a
// usage error (printed to stderr).
int parseCliOptions(int argc, char** argv, CliOptions* out);

// "a.b.c.d" with four decimal parts 0..255 into a host-order number.
bool parseIpv4(const std::string& text, uint32_t* out);
std::string formatIpv4(uint32_t address);

// The GBK names of the plate colour codes 1..5 ("" otherwise).
std::string colourName(int code);

}  // namespace camsim

#endif
