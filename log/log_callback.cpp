// InitZQLogCallbackFun: the application hears every line the log writes.
#include "DURIRera.h"
#include "log/log_queue.h"

extern "C" DURIRERA_API int DURIRERA_CALL InitZQLogCallbackFun(LogLineCallback callback) {
    setLogLineCallback(callback);
    return DURIRERA_OK;
}
