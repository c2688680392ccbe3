// The client table, the addressing mode, key checks and lookups.
#include "table/client_table.h"

#include <cassert>
#include <cstring>

#include "DURIRera.h"
#include "link/output_queue.h"

ClientSlot clientTable[CLIENT_TABLE_SIZE];
std::atomic<int> connectedCount{0};
std::atomic<int> communicateWay{1};
std::atomic<int> identityCheckDue{0};

PlatMutex tableLock = PLAT_MUTEX_INIT;

SlotRange occupiedSlots_locked(void) {
    platMutexAssertHeld(&tableLock, __func__);
    return SlotRange{clientTable, clientTable + connectedCount.load()};
}

int slotIndex(const ClientSlot* slot) {
    std::ptrdiff_t i = slot - clientTable;
    assert(i >= 0 && i < CLIENT_TABLE_SIZE);
    return static_cast<int>(i);
}

const char* cameraName(const ClientSlot* slot) {
    return communicateWay.load() == 2 ? slot->identity.deviceId : slot->identity.ipText;
}

int isValidIpText(const char* text) {
    if (text == nullptr) return -1;
    size_t length = std::strlen(text);
    if (length == 0 || length > 23) return -1;
    int stops = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '.') {
            ++stops;
        } else if (c != ' ' && (c < '0' || c > '9')) {
            return -1;
        }
    }
    if (stops != 3) return -1;
    // Read "%d.%d.%d.%d" as sscanf does: blanks before each number are
    // skipped, each full stop must follow its number at once, and a number
    // that cannot be read (nor any after it) counts as -1.
    int numbers[4] = {-1, -1, -1, -1};
    const char* p = text;
    for (int k = 0; k < 4; ++k) {
        if (k > 0) {
            if (*p != '.') break;
            ++p;
        }
        while (*p == ' ') ++p;
        if (*p < '0' || *p > '9') break;
        int value = 0;
        while (*p >= '0' && *p <= '9') {
            if (value < 100000) value = value * 10 + (*p - '0');
            ++p;
        }
        numbers[k] = value;
    }
    for (int n : numbers)
        if (n < 0 || n > 255) return -1;
    return 1;
}

int isValidDeviceId(const char* text) {
    if (text == nullptr) return -1;
    size_t length = 0;
    for (; text[length] != '\0'; ++length) {
        char c = text[length];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return -1;
        if (length > 1000000) return -1;
    }
    return static_cast<int>(length);
}

int checkCameraKey(const char* key) {
    if (communicateWay.load() == 1) return isValidIpText(key) == 1 ? 0 : -1;
    // The empty ID names no camera (none is admitted without an ID).
    return isValidDeviceId(key) > 0 ? 0 : -1;
}

ClientSlot* findAdmittedCamera_locked(const char* key) {
    platMutexAssertHeld(&tableLock, __func__);
    if (key == nullptr) return nullptr;
    for (ClientSlot& slot : occupiedSlots_locked()) {
        if (slot.identity.admissionStatus == ADMISSION_ADMITTED && std::strcmp(cameraName(&slot), key) == 0)
            return &slot;
    }
    return nullptr;
}

void setAdmissionStatus(ClientSlot* slot, int status) {
    platMutexLock(&tableLock);
    slot->identity.admissionStatus = status;
    platMutexUnlock(&tableLock);
}

void resetClientTable(void) {
    platMutexLock(&tableLock);
    for (ClientSlot& slot : clientTable) closeOutputQueue(slot.link.peer.queue);
    for (ClientSlot& slot : clientTable) slot = ClientSlot{};
    connectedCount.store(0);
    platMutexUnlock(&tableLock);
}

extern "C" DURIRERA_API int DURIRERA_CALL zezavaSetCommunicateWay(int mode) {
    if (mode != DURIRERA_WAY_IP && mode != DURIRERA_WAY_DEVICE_ID) return DURIRERA_E_ARGUMENT;
    int before = communicateWay.exchange(mode);
    // Cameras admitted under IP addressing may share an ID or have none:
    // the receive thread checks them again at the top of its next pass
    // (within its wait of a second at most).
    if (mode == DURIRERA_WAY_DEVICE_ID && before != mode) identityCheckDue.store(1);
    return DURIRERA_OK;
}

extern "C" DURIRERA_API int DURIRERA_CALL getZQCAMinfo(char** buffers, int count) {
    if (buffers == nullptr || count <= 0) return DURIRERA_E_ARGUMENT;
    for (int i = 0; i < count; ++i)
        if (buffers[i] != nullptr) std::memset(buffers[i], 0, 16);
    int written = 0;
    platMutexLock(&tableLock);
    for (const ClientSlot& slot : occupiedSlots_locked()) {
        if (written == count) break;
        if (slot.identity.admissionStatus != ADMISSION_ADMITTED) continue;
        // At most 15 characters; the buffer was cleared, so its 16th stays NUL.
        const char* name = cameraName(&slot);
        if (buffers[written] != nullptr) std::memcpy(buffers[written], name, strnlen(name, 15));
        ++written;
    }
    platMutexUnlock(&tableLock);
    return written;
}
