// Camera events: the one delivery path, and the events posted by threads
// that do not deliver.
#include "table/camera_events.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "log/log.h"
#include "platform/platform.h"
#include "table/callbacks.h"
#include "table/client_table.h"

namespace {

enum { POSTED_EVENTS = 64 };

// Guards the posted events; taken alone (never with another lock held).
PlatMutex postedLock = PLAT_MUTEX_INIT;
CameraEvent posted[POSTED_EVENTS];
int postedFirst = 0;           // guarded by postedLock
int postedCount = 0;           // guarded by postedLock
unsigned long postedLost = 0;  // found the ring full; guarded by postedLock
// postedCount as the receive thread reads it without the lock (written
// under it): most passes find nothing posted and take no lock.
std::atomic<int> postedWaiting{0};
std::atomic<int> sealed{1};

void copyText(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text != nullptr ? text : ""); }

}  // namespace

void describeConnectionEvent(CameraEvent* e, const char* ipText, int event, int code, const char* text) {
    std::memset(e, 0, sizeof *e);
    e->event = event;
    e->code = code;
    copyText(e->cameraName, sizeof e->cameraName, ipText);
    copyText(e->text, sizeof e->text, text);
}

void describeCameraEvent(CameraEvent* e, const ClientSlot* slot, int event, int code, const char* text) {
    bool byId = communicateWay.load() == DURIRERA_WAY_DEVICE_ID && slot->identity.deviceId[0] != '\0';
    describeConnectionEvent(e, byId ? slot->identity.deviceId : slot->identity.ipText, event, code, text);
    copyText(e->deviceId, sizeof e->deviceId, slot->identity.deviceId);
}

void describeRefusal(CameraEvent* e, const ClientSlot* slot, int code, const char* deviceId, const char* text) {
    describeConnectionEvent(e, slot->identity.ipText, DURIRERA_EVENT_REFUSED, code, text);
    copyText(e->deviceId, sizeof e->deviceId, deviceId);
}

static std::atomic<CameraEventRoute> eventRoute{nullptr};

void routeCameraEvents(CameraEventRoute route) { eventRoute.store(route); }

void callCameraEventCallback(const CameraEvent* e) {
    CameraEventCallback callback = cameraEventCallback.load();
    if (callback == nullptr) return;
    callback(e->cameraName, e->event, e->code, e->progress, e->deviceId, e->text);
}

void deliverCameraEvent(const CameraEvent* e) {
    if (e == nullptr || e->event == 0 || sealed.load() != 0) return;
    CameraEventRoute route = eventRoute.load();
    if (route != nullptr && route(e, false) != ROUTE_DIRECT) return;
    callCameraEventCallback(e);
}

// A posted event: false when the delivery has no room for it now.
static bool deliverPosted(const CameraEvent* e) {
    if (e->event == 0 || sealed.load() != 0) return true;
    CameraEventRoute route = eventRoute.load();
    int routed = route != nullptr ? route(e, true) : ROUTE_DIRECT;
    if (routed == ROUTE_DIRECT) callCameraEventCallback(e);
    return routed != ROUTE_NO_ROOM;
}

void postCameraEvent(const CameraEvent* e) {
    if (sealed.load() != 0) return;
    platMutexLock(&postedLock);
    if (postedCount < POSTED_EVENTS) {
        posted[(postedFirst + postedCount) % POSTED_EVENTS] = *e;
        ++postedCount;
        postedWaiting.store(postedCount);
    } else {
        ++postedLost;
    }
    platMutexUnlock(&postedLock);
}

void deliverPostedCameraEvents(void) {
    // Only this thread takes events out, so the first stays first while it
    // is delivered; one the delivery has no room for waits for the next pass.
    while (postedWaiting.load() > 0) {
        CameraEvent e;
        platMutexLock(&postedLock);
        bool any = postedCount > 0;
        if (any) e = posted[postedFirst];
        platMutexUnlock(&postedLock);
        if (!any || !deliverPosted(&e)) break;
        platMutexLock(&postedLock);
        postedFirst = (postedFirst + 1) % POSTED_EVENTS;
        --postedCount;
        postedWaiting.store(postedCount);
        platMutexUnlock(&postedLock);
    }
    if (postedWaiting.load() >= POSTED_EVENTS) return;
    platMutexLock(&postedLock);
    unsigned long lost = postedCount < POSTED_EVENTS ? postedLost : 0;
    postedLost -= lost;
    platMutexUnlock(&postedLock);
    if (lost > 0) writeLogLine(LOG_WARN, LOG_SERVER, "%lu个拒绝事件未报告\n", lost);
}

void openCameraEvents(void) {
    platMutexLock(&postedLock);
    postedFirst = 0;
    postedCount = 0;
    postedLost = 0;
    postedWaiting.store(0);
    platMutexUnlock(&postedLock);
    sealed.store(0);
}

void sealCameraEvents(void) { sealed.store(1); }

extern "C" DURIRERA_API int DURIRERA_CALL InitZQCameraEventCallbackFun(CameraEventCallback callback) {
    cameraEventCallback.store(callback);
    return DURIRERA_OK;
}
