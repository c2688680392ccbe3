/*
 * Passes the library's plate callback on to the load run that currentRun points at, through a
 * plain function registered before the server starts listening.
 */
#include "bench_server.h"

#include "DURIRera.h"
#include "server/server.h"

namespace bench {

camsim::LoadRun* currentRun = nullptr;

namespace {

void DURIRERA_CALLBACK forward(const char* camera, unsigned char* picture, int size, const char*, int,
                               const char* plate, int, const char*, int, int c1, int c2, int c3, int c4) {
    // A result that arrives between runs is dropped here.
    if (currentRun != nullptr) currentRun->onPicture(camera, picture, size, plate, c1, c2, c3, c4);
}

}  // namespace

uint16_t startServer() {
    serverSetTimingForTests(1000, 30000);  // the production timings
    zezavaEnableSaveLog(0, 5, 7, nullptr);
    InitZQRecvImageCallbackFun(forward);
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Another process can take the port between this probe and SocketInit, so each try draws a
        // new one.
        uint16_t port = camsim::freePort();
        if (port != 0 && SocketInit(port) == 0) return port;
    }
    return 0;
}

}  // namespace bench
