// Control commands: capture, reboot, version, barrier, status query.
#include <cstring>

#include "DURIRera.h"
#include "commands/issue.h"
#include "link/fields.h"
#include "link/sender.h"
#include "log/log.h"
#include "table/callbacks.h"
#include "table/client_table.h"

namespace {

// A 'G' frame has 19 body bytes; escaped, with FB and FE, at most 40
// bytes, rendered as "%02x " each.
enum { CAPTURE_DUMP_SIZE = 40 * 3 + 1 };

// Shared steps 2 to 7 for a command whose only own part is its payload.
int issueSimple(const char* key, const char* exportName, uint8_t command, uint8_t* payload, int payloadLength) {
    CommandIssue issue;
    if (lookUpCommandCamera(&issue, key, exportName) != 0) return DURIRERA_E_NO_CAMERA;
    return sendCommand(&issue, command, payload, payloadLength);
}

// The whole of a command whose only own part is its payload: key check,
// lookup, send, and the success line "<key>调用<export>(<command>:<hex>)成功".
int issuePlain(const char* key, const char* exportName, uint8_t command, uint8_t* payload, int payloadLength) {
    if (checkCommandKey(key) != 0) return DURIRERA_E_ARGUMENT;
    int result = issueSimple(key, exportName, command, payload, payloadLength);
    if (result != DURIRERA_OK) return result;
    writeLogLine(LOG_INFO, LOG_SERVER, "%s调用%s(%c:%02X)成功\n", key, exportName, command, command);
    return DURIRERA_OK;
}

// Key "ALL": every admitted camera in table order gets its own 'G' frame
// carrying its own sequence. The whole scan holds tableLock, so no camera
// is skipped or triggered twice while the table closes up behind a drop;
// the lines are logged once the lock is released.
void captureAll(void) {
    static_assert(CLIENT_TABLE_SIZE * CAPTURE_DUMP_SIZE <= 32 * 1024, "dumps fit the stack");
    char dumps[CLIENT_TABLE_SIZE][CAPTURE_DUMP_SIZE];
    int sent = 0;
    platMutexLock(&tableLock);
    for (ClientSlot& slot : occupiedSlots_locked()) {
        if (slot.identity.admissionStatus != ADMISSION_ADMITTED) continue;
        uint32_t sequence = nextCommandSequence();
        uint8_t payload[6] = {0x01, 0x01};
        writeBigU32(payload + 2, sequence);
        sendCommandFrame_locked(&slot, sequence, 'G', payload, sizeof payload, dumps[sent], CAPTURE_DUMP_SIZE);
        ++sent;
    }
    platMutexUnlock(&tableLock);
    for (int i = 0; i < sent; ++i) writeLogLine(LOG_DEBUG, LOG_SERVER, "Send(%s):%s\n", "ALL", dumps[i]);
}

}  // namespace

extern "C" DURIRERA_API int DURIRERA_CALL CaptureImage(const char* cameraKey) {
    if (checkCommandKey(cameraKey) != 0) return DURIRERA_E_ARGUMENT;
    if (recvImageCallback.load() == nullptr) return DURIRERA_E_NO_IMAGE_CALLBACK;
    if (std::strcmp(cameraKey, "ALL") == 0) {
        captureAll();
    } else {
        uint8_t payload[6] = {0x01, 0x01, 0x00, 0x00, 0x00, 0x00};
        int result = issueSimple(cameraKey, "CaptureImage", 'G', payload, sizeof payload);
        if (result != 0) return result;
    }
    writeLogLine(LOG_INFO, LOG_SERVER, "%s调用CaptureImage(G:47)成功\n", cameraKey);
    return DURIRERA_OK;
}

extern "C" DURIRERA_API int DURIRERA_CALL zezavaReboot(const char* cameraKey) {
    return issuePlain(cameraKey, "zezavaReboot", 'B', nullptr, 0);
}

extern "C" DURIRERA_API int DURIRERA_CALL zezavaGetVersion(const char* cameraKey, char* version) {
    if (checkCommandKey(cameraKey) != 0 || version == nullptr) return DURIRERA_E_ARGUMENT;
    CommandIssue issue;
    if (lookUpCommandCamera(&issue, cameraKey, "zezavaGetVersion") != 0) return DURIRERA_E_NO_CAMERA;
    // The handshake writes versionText under tableLock; copy it while the
    // lock is held. The stored text is NUL-padded: 18 bytes and two NULs.
    char copy[20];
    std::memset(copy, 0, sizeof copy);
    std::memcpy(copy, issue.camera->identity.versionText, 18);
    releaseCommand(&issue);
    std::memcpy(version, copy, sizeof copy);
    writeLogLine(LOG_INFO, LOG_SERVER, "%s调用zezavaGetVersion(V:56)成功,版本号:%s\n", cameraKey, copy);
    return DURIRERA_OK;
}

extern "C" DURIRERA_API int DURIRERA_CALL zezavaOpen(const char* cameraKey) {
    uint8_t payload[32];
    std::memset(payload, 0, sizeof payload);
    return issuePlain(cameraKey, "zezavaOpen", 'R', payload, sizeof payload);
}

extern "C" DURIRERA_API int DURIRERA_CALL zezavaClose(const char* cameraKey) {
    uint8_t payload[5] = {0x00, 0x0A, 0x00, 0x02, 0x01};
    return issuePlain(cameraKey, "zezavaClose", 'Z', payload, sizeof payload);
}

extern "C" DURIRERA_API int DURIRERA_CALL zezavaCompelOpen(const char* cameraKey) {
    return issuePlain(cameraKey, "zezavaCompelOpen", 'L', nullptr, 0);
}

extern "C" DURIRERA_API int DURIRERA_CALL zezavaRevert(const char* cameraKey) {
    return issuePlain(cameraKey, "zezavaRevert", 'O', nullptr, 0);
}

extern "C" DURIRERA_API int DURIRERA_CALL zezavaQueryStatus(const char* cameraKey) {
    if (checkCommandKey(cameraKey) != 0) return DURIRERA_E_ARGUMENT;
    if (deviceStateCallback.load() == nullptr) {
        consolePrint("no init QuerySignalAndStateCallback !\n");
        writeLogLine(LOG_ERROR, LOG_SERVER, "%s调用zezavaQueryStatus 返回值 -4：未注册对应的回调函数\n", cameraKey);
        return DURIRERA_E_NO_STATE_CALLBACK;
    }
    uint8_t payload[4] = {0x00, 0x0A, 0x00, 0x04};
    int result = issueSimple(cameraKey, "zezavaQueryStatus", 'Y', payload, sizeof payload);
    if (result != 0) return result;
    writeLogLine(LOG_INFO, LOG_SERVER, "%s调用zezavaQueryStatus(Y:59)成功\n", cameraKey);
    return DURIRERA_OK;
}
