// lprgate: the service. Starts the camera server, the store, the event
// hub, the camera watcher and the HTTP console, and runs until stopped.
#ifndef LPRGATE_GATE_H
#define LPRGATE_GATE_H

#include "options.h"

// Runs until gateRequestStop (or SIGTERM/SIGINT through main). 0 after a
// clean stop, 1 when something could not start (printed on stderr).
int gateRun(const GateOptions* options);
// Asks gateRun to return; callable from a signal handler.
void gateRequestStop();

#endif
