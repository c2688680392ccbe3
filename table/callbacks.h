// The application's callbacks, stored as single pointer-sized values
// written by the registrations and read by the receive thread.
#ifndef DURIRERA_CALLBACKS_H
#define DURIRERA_CALLBACKS_H

#include <atomic>

#include "DURIRera.h"

extern std::atomic<RecvImageCallback> recvImageCallback;
extern std::atomic<QuerySignalAndStateCallback> deviceStateCallback;
extern std::atomic<WhiteListProgressCallback> whiteListCallback;
extern std::atomic<CameraEventCallback> cameraEventCallback;

// Tests: forget every registration.
void resetCallbacksForTests(void);

#endif
