// The library's server as the load benches run it: production timings, no
// log file, and every plate result handed to the load run in progress.
#pragma once

#include <cstdint>

#include "camsim/load.h"

namespace bench {

// The run that receives the results; null between runs.
extern camsim::LoadRun* currentRun;

// Starts the server on a free loopback port (five tries); 0 when none took.
uint16_t startServer();

}  // namespace bench
