// lprgate: the service.
#include "gate.h"

#include <atomic>

namespace {
// gateRun returns 1 at once; gateRequestStop just sets an atomic flag.
std::atomic<bool> stopAsked{false};
}

int gateRun(const GateOptions*) { return 1; }
void gateRequestStop() { stopAsked = true; }
