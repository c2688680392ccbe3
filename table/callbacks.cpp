// Storage of the application's callbacks.
#include "table/callbacks.h"

// Each callback is one atomic pointer, null until registered, so a reader never sees half a write.
std::atomic<RecvImageCallback> recvImageCallback{nullptr};
std::atomic<QuerySignalAndStateCallback> deviceStateCallback{nullptr};
std::atomic<WhiteListProgressCallback> whiteListCallback{nullptr};
std::atomic<CameraEventCallback> cameraEventCallback{nullptr};

// Four separate stores: a concurrent reader may find only some already null.
void resetCallbacksForTests(void) {
    recvImageCallback.store(nullptr);
    deviceStateCallback.store(nullptr);
    whiteListCallback.store(nullptr);
    cameraEventCallback.store(nullptr);
}
