// lprgate: where a pass goes the moment the library hands it over. It is
// in the store, or in the spool, before the library's callback returns, so
// what a camera was told is delivered survives the gate being killed. The
// keeper's thread drains the spool into the store once the store takes
// writes again and writes pictures the archive could not keep.
#ifndef LPRGATE_PASS_INTAKE_H
#define LPRGATE_PASS_INTAKE_H

#include <cstddef>
#include <string>

#include "store/pass_spool.h"
#include "store/store.h"

// Starts the keeper. The hub (events.h) must run; store and spool stay open
// until intakeStop has returned. A picture the library could not archive
// is written below pictureRoot ("" : not kept).
void intakeStart(Store* store, PassSpool* spool, const std::string& pictureRoot);
// Drains what it can, then stops the keeper.
void intakeStop();

// On the library's thread: checks the archived picture (writing it from
// picture when the archive's copy is missing, short or was never made), stores the pass or
// spools it, and hands it to the hub (with its id once it is stored).
void intakePass(PassRecord* pass, const unsigned char* picture, size_t pictureSize);

struct IntakeHealth {
    std::string storeFailure;    // "" while the store takes writes
    size_t spooled = 0;          // passes waiting in the spool
    size_t picturesWaiting = 0;  // pictures not yet written
    long long lost = 0;          // passes neither stored nor spooled (spool full) since the start
};
IntakeHealth intakeHealth();

#endif
