// The issuing steps shared by every command export.
#include "commands/issue.h"

#include "DURIRera.h"
#include "link/sender.h"
#include "log/log.h"
#include "table/client_table.h"

// Covers the early returns between lookup and send; after sendCommand has released the lock, this
// does nothing.
CommandIssue::~CommandIssue() { releaseCommand(this); }

int checkCommandKey(const char* key) { return checkCameraKey(key) == 0 ? DURIRERA_OK : DURIRERA_E_ARGUMENT; }

int lookUpCommandCamera(CommandIssue* issue, const char* key, const char* exportName) {
    issue->key = key;
    issue->exportName = exportName;
    platMutexLock(&tableLock);
    // Set only once the lock is taken, because releaseCommand unlocks on the strength of this
    // flag.
    issue->locked = true;
    issue->camera = findAdmittedCamera_locked(key);
    if (issue->camera != nullptr) return DURIRERA_OK;
    // Unlocking first keeps the log write outside tableLock.
    releaseCommand(issue);
    writeLogLine(LOG_ERROR, LOG_SERVER, "%s调用%s 返回值 -2：未能获取该IP相关网络信息\n", key, exportName);
    return DURIRERA_E_NO_CAMERA;
}

// An export may call this before its own checks; sendCommand then gets the same number instead of
// using up a second one.
uint32_t takeCommandSequence(CommandIssue* issue) {
    if (!issue->sequenceTaken) {
        issue->sequence = nextCommandSequence();
        issue->sequenceTaken = true;
    }
    return issue->sequence;
}

// Can be called repeatedly: the flag allows one unlock per lookup. The camera pointer is cleared
// first because the slot may change once the lock is gone.
void releaseCommand(CommandIssue* issue) {
    issue->camera = nullptr;
    if (!issue->locked) return;
    issue->locked = false;
    platMutexUnlock(&tableLock);
}

void sendCommandFrame_locked(ClientSlot* slot, uint32_t sequence, uint8_t command, uint8_t* payload, int payloadLength,
                             char* dump, size_t dumpSize) {
    platMutexAssertHeld(&tableLock, __func__);
    LinkMessage message;
    message.sequence = sequence;
    message.command = command;
    message.packetCount = 1;
    message.packetIndex = 0;
    message.payloadLength = static_cast<uint16_t>(payloadLength);
    message.payload = payloadLength > 0 ? payload : nullptr;
    message.checksum = 0;
    // Keeps the dump a valid empty string for the later log line should the send render nothing
    // into it.
    if (dumpSize > 0) dump[0] = '\0';
    // Whether the frame got through is not looked at: once handed over, the
    // command counts as issued (a camera whose queue could not take it, or
    // whose connection failed, is dropped by the receive thread).
    (void)sendLinkMessageWithDump(&message, &slot->link.peer, dump, dumpSize);
}

int sendCommand(CommandIssue* issue, uint8_t command, uint8_t* payload, int payloadLength) {
    // A refused payload is caught before takeCommandSequence, so sendCommand itself uses no number
    // for it.
    if (!issue->locked || issue->camera == nullptr || payloadLength < 0 || payloadLength > COMMAND_PAYLOAD_SIZE ||
        (payloadLength > 0 && payload == nullptr)) {
        releaseCommand(issue);
        return DURIRERA_E_ARGUMENT;
    }
    char dump[LINK_DUMP_SIZE];
    uint32_t sequence = takeCommandSequence(issue);
    sendCommandFrame_locked(issue->camera, sequence, command, payload, payloadLength, dump, sizeof dump);
    // The log line below needs only the local dump and the caller's key, not the slot, so the lock
    // can go first.
    releaseCommand(issue);
    writeLogLine(LOG_DEBUG, LOG_SERVER, "Send(%s):%s\n", issue->key, dump);
    return DURIRERA_OK;
}
