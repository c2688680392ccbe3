// lprgate: the lane console service.
//
//   lprgate --port 9000 --data /var/lib/lprgate      (console on 127.0.0.1:8080)
//
// See lprgate --help for the options.
#include <cstdio>
#include <string>

#include "gate.h"
#include "options.h"
#include "system/system.h"

int main(int argc, char** argv) {
    GateOptions options;
    std::string message;
    int r = parseGateOptions(argc, argv, &options, &message);
    if (r == GATE_OPTIONS_HELP) {
        std::fputs(message.c_str(), stdout);
        return 0;
    }
    if (r != GATE_OPTIONS_OK) {
        std::fprintf(stderr, "lprgate: %s\n(lprgate --help lists the options)\n", message.c_str());
        return 2;
    }
    systemOnStopSignal(gateRequestStop);
    systemKeepMemoryCompact();
    return gateRun(&options);
}
