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
// Where lprgate keeps its things: under systemd the folders the unit gave
// it ($STATE_DIRECTORY, $CONFIGURATION_DIRECTORY); installed (the program
// in /usr/bin) /var/lib/lprgate and /etc/lprgate/lprgate.ini; else the
// working folder (lprgate-data, lprgate.ini).
std::string systemDefaultDataDir();
std::string systemDefaultConfigFile();
// True when a service manager runs lprgate and keeps its standard output
// as the log (systemd's journal: $JOURNAL_STREAM or $INVOCATION_ID set).
bool systemLogsToJournal();
// The lot's time zone as its name ("Asia/Shanghai"; "" when unknown) and
// the offset of local time from UTC at utcMs, in minutes.
std::string systemTimeZoneName();
int systemUtcOffsetMinutes(int64_t utcMs);
// Local midnight of the day (year, month 1-12, day) in UTC ms, and the
// local date of utcMs. false for a day that does not exist.
bool systemLocalMidnight(int year, int month, int day, int64_t* utcMs);
void systemLocalDate(int64_t utcMs, int* year, int* month, int* day);
// SIGTERM/SIGINT (Ctrl-C) call handler, on the thread that calls
// systemPollStopSignal. Call it before any other thread starts.
void systemOnStopSignal(void (*handler)());
// Keeps the allocator from holding memory per thread (before threads start).
void systemKeepMemoryCompact();
// Waits up to waitMs (0: only looks) for SIGTERM/SIGINT; true when one came
// (the handler has run).
bool systemPollStopSignal(int waitMs);

#endif
