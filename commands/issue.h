// The issuing steps that every command export follows.
//
//   key check        checkCommandKey                         -1, no line
//   (export's own checks that come before the lookup)
//   lookup           lookUpCommandCamera: takes tableLock     -2 and its line
//   (export's own checks and payload, tableLock held)
//   sequence         takeCommandSequence (or sendCommand)
//   send             sendCommand: frame with count 1, index 0, handed to
//                    the camera's output queue and dumped while tableLock
//                    is still held (never waiting: the socket takes what it
//                    can, the queue keeps the rest), then the lock is
//                    released and "Send(%s):%s\n" is logged at level 5
//   success          the export's own line at level 4, result 0
//
// Holding tableLock from the lookup to the hand-over of the frame means a
// command reaches the camera it looked up or none: the receive thread can
// neither clear that slot nor move another camera into it meanwhile.
// A CommandIssue releases the lock at the latest when it goes out of scope;
// log lines are written after the release.
#ifndef DURIRERA_ISSUE_H
#define DURIRERA_ISSUE_H

#include <cstddef>
#include <cstdint>

struct ClientSlot;

// Every command payload is built in a buffer of this size. A frame with a
// payload of at most this many bytes always encodes: even with every byte
// escaped its body takes 2 * (11 + 1024 + 2) = 2,074 bytes, the link's limit.
enum { COMMAND_PAYLOAD_SIZE = 1024 };

struct CommandIssue {
    const char* key = nullptr;         // as the caller gave it
    const char* exportName = nullptr;  // for the -2 line
    ClientSlot* camera = nullptr;      // valid only while locked
    bool locked = false;
    bool sequenceTaken = false;
    uint32_t sequence = 0;

    CommandIssue() = default;
    CommandIssue(const CommandIssue&) = delete;
    CommandIssue& operator=(const CommandIssue&) = delete;
    ~CommandIssue();  // releases tableLock if still held
};

// 0 when the key passes the check of the current addressing mode, else -1.
int checkCommandKey(const char* key);

// Takes tableLock and finds the admitted camera named key. 0: found,
// issue->camera is set and the lock stays held. -2: none; the lock is
// released and "%s调用<exportName> 返回值 -2：未能获取该IP相关网络信息\n" is
// logged at level 2 with the key.
int lookUpCommandCamera(CommandIssue* issue, const char* key, const char* exportName);

// Takes the next commandSequence for this command (once; later calls return
// the same value).
uint32_t takeCommandSequence(CommandIssue* issue);

// Releases tableLock without sending (an export's own check failed).
void releaseCommand(CommandIssue* issue);

// Builds the message (the issue's sequence, taken now unless taken before;
// count 1, index 0), hands it to the looked-up camera's output queue with
// its dump while tableLock is held, releases the lock and logs
// "Send(%s):%s\n" with the key at level 5. The outcome of the send is not
// looked at (a failed send, or a full queue that gets the camera dropped,
// is not reported). Returns 0; -1 without sending (and with the lock
// released) for a payload outside 0 .. COMMAND_PAYLOAD_SIZE bytes or a
// call without a looked-up camera.
int sendCommand(CommandIssue* issue, uint8_t command, uint8_t* payload, int payloadLength);

// The same frame to a slot the caller holds tableLock for (the broadcast
// capture): sequence given, dump rendered into dump[dumpSize].
void sendCommandFrame_locked(ClientSlot* slot, uint32_t sequence, uint8_t command, uint8_t* payload, int payloadLength,
                             char* dump, size_t dumpSize);

#endif
