// lprgate: the few things it needs from the operating system.
#ifndef LPRGATE_SYSTEM_H
#define LPRGATE_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <string>

// Fills out with bytes from the system's cryptographic random source.
bool systemRandomBytes(unsigned char* out, size_t count);
// Writes text into a new file readable and writable by its owner only
// (replacing nothing: false when the file exists).
bool systemWriteOwnerOnlyFile(const std::string& path, const std::string& text);
// True when the file exists and neither its group nor others may read it.
bool systemFileIsOwnerOnly(const std::string& path);
// UTC milliseconds.
int64_t systemNowMs();
// SIGTERM/SIGINT (Ctrl-C) call handler, on the thread that calls
// systemPollStopSignal. Call it before any other thread starts.
void systemOnStopSignal(void (*handler)());
// Keeps the allocator from holding memory per thread (before threads start).
void systemKeepMemoryCompact();
// Waits up to waitMs (0: only looks) for SIGTERM/SIGINT; true when one came
// (the handler has run).
bool systemPollStopSignal(int waitMs);

#endif
