// The issuing steps shared by every command export.
#ifndef DURIRERA_ISSUE_H
#define DURIRERA_ISSUE_H

#include <cstdint>

// What one command export sends and how it logs its success.
struct CommandRequest {
    const char* exportName;  // for the -2 line: "%s调用<name> 返回值 -2：..."
    uint8_t command;
    const uint8_t* payload;
    int payloadLength;
    int takeSequenceEarly;   // 1: the sequence was taken already (sequence)
    uint32_t sequence;
};

// Key check (-1), lookup (-2 with its line), sequence, send with dump,
// "Send(%s):%s\n" at level 5; then successText (already formatted) at level
// 4. Returns 0, -1 or -2.
int issueCommand(const char* key, const CommandRequest* request, const char* successText);

#endif
