// A new camera's greeting: hello 'C', device ID 'D' and version reply 'V',
// and the version gate that admits or refuses it. Runs on selectClient.
#include "dialogue/handshake.h"

#include <cstring>

#include "dialogue/version.h"
#include "link/codec.h"
#include "link/sender.h"
#include "log/log.h"
#include "platform/platform.h"
#include "table/camera_events.h"
#include "table/client_table.h"

namespace {

void answerHello(const LinkMessage* hello, ClientSlot* slot) {
    if (hello->payloadLength == 0) return;
    uint8_t payload[3] = {0x00, 0x04, 0x00};
    uint16_t length = (hello->payloadLength == 3 || hello->payloadLength == 4) ? 3 : 1;
    LinkMessage answer = answerMessage(hello, payload, length);
    sendLinkMessage(&answer, &slot->link.peer);
}

void requestVersion(ClientSlot* slot) {
    uint8_t none = 0;
    LinkMessage request;
    std::memset(&request, 0, sizeof request);
    request.sequence = nextCommandSequence();
    request.command = 'V';
    request.packetCount = 1;
    request.packetIndex = 0;
    request.payloadLength = 0;
    request.payload = &none;
    sendLinkMessage(&request, &slot->link.peer);
}

// A camera reporting these capability words does not take part in the link.
bool outsideTheLink(const ClientSlot* slot) {
    return slot->identity.capabilityWord1 == 2 || slot->identity.capabilityWord2 == 1;
}

// Under device-ID addressing: does another admitted camera hold this ID?
// The camera's own slot is skipped, so a camera repeating its own 'D' is
// not its own duplicate. Scanned under tableLock: the accept thread may be
// filling the next free slot meanwhile.
bool idHeldByAnother(const ClientSlot* self, const char* id) {
    bool held = false;
    platMutexLock(&tableLock);
    for (const ClientSlot& other : occupiedSlots_locked()) {
        if (&other == self || other.identity.admissionStatus != ADMISSION_ADMITTED) continue;
        if (std::strncmp(other.identity.deviceId, id, sizeof other.identity.deviceId) == 0) {
            held = true;
            break;
        }
    }
    platMutexUnlock(&tableLock);
    return held;
}

// Refuses the camera; the application hears of it when it is first
// refused (a refusal stands until the camera is dropped at its next read).
void refuse(ClientSlot* slot, int code, const char* deviceId, const char* text) {
    bool first = slot->identity.admissionStatus != ADMISSION_REFUSED;
    setAdmissionStatus(slot, ADMISSION_REFUSED);
    if (!first) return;
    CameraEvent e;
    describeRefusal(&e, slot, code, deviceId, text);
    sendHeldFrames(&slot->link.peer);  // the answers so far, before the application
    deliverCameraEvent(&e);
}

// Under device-ID addressing, a camera whose ID an admitted camera already
// holds is refused.
bool refuseDuplicateId(ClientSlot* slot, const char* id) {
    if (communicateWay.load() != 2 || !idHeldByAnother(slot, id)) return false;
    consolePrint("ID(%s)重复\n", id);
    writeLogLine(LOG_TRACE, LOG_SERVER, "ID(%s)重复\n", id);
    refuse(slot, DURIRERA_REFUSED_DUPLICATE, id, id);
    return true;
}

// Under device-ID addressing a camera is named by its ID, so an ID that
// names nothing (empty) or every camera ("ALL", the broadcast key) cannot
// stand for one camera: such a camera is not admitted.
bool unusableId(const char* id) { return id[0] == '\0' || std::strcmp(id, "ALL") == 0; }

bool refuseUnusableId(ClientSlot* slot, const char* id) {
    if (communicateWay.load() != 2 || !unusableId(id)) return false;
    consolePrint("ID(%s)不可用\n", id);
    writeLogLine(LOG_TRACE, LOG_SERVER, "ID(%s)不可用\n", id);
    refuse(slot, DURIRERA_REFUSED_NO_ID, id, id);
    return true;
}

}  // namespace

int nextIdentityConflict(int* reason) {
    if (communicateWay.load() != 2) return -1;
    int count = connectedCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        const ClientSlot* slot = &clientTable[i];
        if (slot->identity.admissionStatus != ADMISSION_ADMITTED) continue;
        if (unusableId(slot->identity.deviceId)) {
            consolePrint("ID(%s)不可用\n", slot->identity.deviceId);
            writeLogLine(LOG_TRACE, LOG_SERVER, "ID(%s)不可用\n", slot->identity.deviceId);
            *reason = IDENTITY_UNUSABLE;
            return i;
        }
        for (int k = 0; k < i; ++k) {
            const ClientSlot* earlier = &clientTable[k];
            if (earlier->identity.admissionStatus != ADMISSION_ADMITTED) continue;
            if (std::strncmp(earlier->identity.deviceId, slot->identity.deviceId, sizeof slot->identity.deviceId) != 0)
                continue;
            consolePrint("ID(%s)重复\n", slot->identity.deviceId);
            writeLogLine(LOG_TRACE, LOG_SERVER, "ID(%s)重复\n", slot->identity.deviceId);
            *reason = IDENTITY_DUPLICATE;
            return i;
        }
    }
    return -1;
}

void handleHello(const LinkMessage* message, ClientSlot* slot) {
    answerHello(message, slot);
    if (outsideTheLink(slot)) {
        consolePrint("%s被下线,不支持SDK\n", cameraName(slot));
        writeLogLine(LOG_TRACE, LOG_SERVER, "%s被下线,不支持SDK\n", cameraName(slot));
        refuse(slot, DURIRERA_REFUSED_NOT_IN_LINK, slot->identity.deviceId, "");
        return;
    }
    // Every hello that passes asks again, admitted or not.
    requestVersion(slot);
}

int handleDeviceId(const LinkMessage* message, ClientSlot* slot, char* idBuffer) {
    enum { ID_SIZE = sizeof slot->identity.deviceId };
    char own[ID_SIZE];
    char* id = idBuffer != nullptr ? idBuffer : own;
    // The ID runs to the first NUL; a longer one is cut to 11 characters,
    // so the last byte always stays NUL.
    std::memset(id, 0, ID_SIZE);
    size_t length = message->payload != nullptr ? message->payloadLength : 0;
    for (size_t i = 0; i < length && i < ID_SIZE - 1 && message->payload[i] != 0; ++i)
        id[i] = static_cast<char>(message->payload[i]);

    if (refuseUnusableId(slot, id) || refuseDuplicateId(slot, id)) return -1;
    // Application threads read deviceId while looking cameras up.
    platMutexLock(&tableLock);
    std::memcpy(slot->identity.deviceId, id, ID_SIZE);
    platMutexUnlock(&tableLock);

    uint8_t zero = 0;
    LinkMessage answer = answerMessage(message, &zero, 1);
    sendLinkMessage(&answer, &slot->link.peer);
    return 0;
}

void handleVersionReply(const LinkMessage* message, ClientSlot* slot) {
    PlatLocalTime now;
    platLocalNow(&now);

    // Bytes 0-1 are not read; the text runs from byte 2 to a NUL, at most
    // 18 bytes and never past the payload.
    enum { TEXT_OFFSET = 2 };
    char text[sizeof slot->identity.versionText];
    std::memset(text, 0, sizeof text);
    if (message->payload != nullptr && message->payloadLength > TEXT_OFFSET) {
        size_t available = static_cast<size_t>(message->payloadLength - TEXT_OFFSET);
        const uint8_t* from = message->payload + TEXT_OFFSET;
        for (size_t i = 0; i < available && i < VERSION_TEXT_MAX && from[i] != 0; ++i)
            text[i] = static_cast<char>(from[i]);
    }
    platMutexLock(&tableLock);
    std::memcpy(slot->identity.versionText, text, sizeof text);
    platMutexUnlock(&tableLock);

    VersionInfo info;
    parseVersionText(text, &info);
    bool admitted = info.kind == VERSION_PCC || info.versionNumber >= VERSION_GATE_MINIMUM;
    const char* name = cameraName(slot);
    if (!admitted) {
        consolePrint("%s被下线,版本太低,请升级！\n", name);
        writeLogLine(LOG_TRACE, LOG_SERVER, "%s被下线,版本太低,请升级！\n", name);
        refuse(slot, DURIRERA_REFUSED_VERSION, slot->identity.deviceId, text);
        return;
    }
    // A refusal stands: a refused camera is dropped at its next read, so a
    // passing reply can only reach it in the same read as the 'D' or 'C'
    // that refused it, and must not undo that refusal (two cameras with one
    // ID would both be admitted).
    if (slot->identity.admissionStatus == ADMISSION_REFUSED) return;
    // The ID was checked when it arrived, but only against cameras admitted
    // then: two cameras that both report one ID before either passes here
    // would both be admitted. The gate checks again, so one ID names one
    // camera whatever the order of 'D' and 'V'. (Admission happens only on
    // this thread, so the check and the admission cannot be overtaken.)
    // Under device-ID addressing a camera must have reported a usable ID by
    // now (its 'D' comes before this reply): it is named by nothing else.
    if (refuseUnusableId(slot, slot->identity.deviceId) || refuseDuplicateId(slot, slot->identity.deviceId)) return;
    writeLogLine(LOG_INFO, LOG_SERVER, "%s连接成功\n", name);
    if (info.kind == VERSION_PCC) {
        consolePrint("%s connected in %02d-%02d-%02d %02d:%02d:%02d %03d\n", name, now.year, now.month, now.day,
                     now.hour, now.minute, now.second, now.millisecond);
    } else {
        consolePrint("%s connected in %04d-%02d-%02d %02d:%02d:%02d %03d\n", name, now.year, now.month, now.day,
                     now.hour, now.minute, now.second, now.millisecond);
    }
    setAdmissionStatus(slot, ADMISSION_ADMITTED);
    // The application hears of the admission once, before anything the
    // camera sends after this reply is handled.
    if (slot->identity.eventAdmitted != 0) return;
    slot->identity.eventAdmitted = 1;
    CameraEvent e;
    describeCameraEvent(&e, slot, DURIRERA_EVENT_ADMITTED, 0, slot->identity.versionText);
    sendHeldFrames(&slot->link.peer);  // the answers so far, before the application
    deliverCameraEvent(&e);
}
