// Camera events for the application (CameraEventCallback): what a camera
// did, in the order it happened.
//
// Every event reaches the application through deliverCameraEvent, the one
// place that calls the callback. An event is collected where it happens
// (often under tableLock, into a CameraEvent on the stack) and delivered
// once every lock is released, on the receive thread. The accept thread's
// refusals are posted instead and delivered by the receive thread at its
// next pass, so the application hears of cameras on one thread only.
//
// Lifetime: SocketInit opens the events; SocketClose delivers a left event
// for every camera whose admitted event went out and then seals them, so
// nothing is delivered after it returns (also when it is called from a
// callback).
#ifndef DURIRERA_CAMERA_EVENTS_H
#define DURIRERA_CAMERA_EVENTS_H

#include "DURIRera.h"

struct ClientSlot;

enum { CAMERA_EVENT_NAME_SIZE = 16, CAMERA_EVENT_ID_SIZE = 12, CAMERA_EVENT_TEXT_SIZE = 24 };

struct CameraEvent {
    int event;  // DURIRERA_EVENT_*; 0: nothing to deliver
    int code;
    int progress;
    char cameraName[CAMERA_EVENT_NAME_SIZE];
    char deviceId[CAMERA_EVENT_ID_SIZE];
    char text[CAMERA_EVENT_TEXT_SIZE];
};

// Fills e for the camera in slot: its name (the device ID under device-ID
// addressing once it reported one, else its IP text) and its ID. text may
// be null ("").
void describeCameraEvent(CameraEvent* e, const ClientSlot* slot, int event, int code, const char* text);
// The same for a connection that has no slot (the accept thread's refusals).
void describeConnectionEvent(CameraEvent* e, const char* ipText, int event, int code, const char* text);
// A refusal of the camera in slot (DURIRERA_REFUSED_*), named by its IP
// text whatever the mode: the ID it reported may be another camera's.
void describeRefusal(CameraEvent* e, const ClientSlot* slot, int code, const char* deviceId, const char* text);

// Calls the application's event callback with e (nothing when e->event is
// 0, no callback is registered, or the events are sealed). No lock may be
// held: the callback may call any export.
void deliverCameraEvent(const CameraEvent* e);
// With the delivery thread (table/delivery.h), deliverCameraEvent hands
// each event to this route, which queues it or leaves it to be delivered at
// once; a posted event (posted: true) may find no room and stays posted for
// the next pass. Null: no route.
enum { ROUTE_DIRECT, ROUTE_QUEUED, ROUTE_NO_ROOM };
typedef int (*CameraEventRoute)(const CameraEvent* e, bool posted);
void routeCameraEvents(CameraEventRoute route);
// Calls the application's event callback with e, sealed or not (the
// delivery thread, for an event delivered before the seal).
void callCameraEventCallback(const CameraEvent* e);
// Keeps e for the receive thread (any thread; a few dozen are kept, later
// ones are lost while the receive thread is behind, and counted).
void postCameraEvent(const CameraEvent* e);
// The receive thread: delivers what was posted, in order, as far as the
// delivery takes them; once there is room again, one log line says how many
// were lost.
void deliverPostedCameraEvents(void);

// SocketInit: forget what was posted and deliver again.
void openCameraEvents(void);
// SocketClose: nothing more is delivered.
void sealCameraEvents(void);

#endif
