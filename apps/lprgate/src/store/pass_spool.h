// lprgate: passes the store could not take yet. An append-only file whose
// space is taken when it is opened, so that a full disk or a failing
// database still leaves room for what the cameras were told is delivered.
// Each record is written through to the system before spoolAppend returns,
// so it survives the gate being killed. The keeper drains it into the
// store; once it is empty it starts over.
#ifndef LPRGATE_PASS_SPOOL_H
#define LPRGATE_PASS_SPOOL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "store/store.h"

struct PassSpool;

struct SpooledPass {
    int64_t receipt = 0;  // unique; the store keeps it, so a pass is never stored twice
    PassRecord pass;
};

// Opens (creating and sizing to capacity bytes) the spool at path and reads
// the passes still waiting in it. Null with *error set on failure.
PassSpool* spoolOpen(const std::string& path, size_t capacity, std::string* error);
void spoolClose(PassSpool* spool);

// Appends one pass. false when the spool is full or cannot be written.
bool spoolAppend(PassSpool* spool, const SpooledPass& pass);
// The passes waiting, oldest first (those appended and not yet taken).
std::vector<SpooledPass> spoolWaiting(PassSpool* spool);
// The first count passes of spoolWaiting are in the store. When none is
// left the file starts over.
void spoolTaken(PassSpool* spool, size_t count);
size_t spoolCount(PassSpool* spool);

#endif
