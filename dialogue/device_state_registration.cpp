// Registration of the application's signal-and-state callback.
#include "DURIRera.h"
#include "log/log.h"
#include "table/callbacks.h"

extern "C" DURIRERA_API int DURIRERA_CALL InitZQQueryDeviceStateCallbackFun(QuerySignalAndStateCallback callback) {
    if (callback == nullptr) {
        writeLogLine(LOG_WARN, LOG_SERVER, "接收设备信号和状态函数指针未传入\n");
        return DURIRERA_E_ARGUMENT;  // the earlier registration stays
    }
    deviceStateCallback.store(callback);
    return DURIRERA_OK;
}
