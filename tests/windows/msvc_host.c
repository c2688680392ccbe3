/* A host built as a Visual C++ application is: compiled for the MSVC ABI
 * (clang --target=i686-pc-windows-msvc or x86_64-pc-windows-msvc) with only
 * DURIRera.h, linked by lld-link against DURIRera.lib (with /SAFESEH on
 * x86), no C runtime. It calls a few exports and checks their results.
 *
 *   msvc_host.exe    exit code 0 when every check held, otherwise the
 *                    number of the first check that failed (see checks)
 *
 * EXPECTED_VERSION is defined by the build: "DURIRera_V<version>".
 */
#include "DURIRera.h"

static void DURIRERA_CALLBACK onPlate(const char* camera, unsigned char* picture, int size, const char* path,
                                      int colour, const char* plate, int confidence, const char* head, int headCode,
                                      int x1, int y1, int x2, int y2) {
    (void)camera, (void)picture, (void)size, (void)path, (void)colour, (void)plate, (void)confidence;
    (void)head, (void)headCode, (void)x1, (void)y1, (void)x2, (void)y2;
}

static int sameText(const char* a, const char* b) {
    if (a == 0) return 0;
    while (*a != 0 && *a == *b) ++a, ++b;
    return *a == *b;
}

/* Each check in its turn (an initializer list would leave the order of
 * the calls open); the number of the first failure is the exit code. */
static int step = 0;
static int failed = 0;

static void expect(int got, int expected) {
    ++step;
    if (failed == 0 && got != expected) failed = step;
}

int __stdcall hostMain(void) {
    char* nullBuffers = 0;
    expect(zezavaEnableSaveLog(0, 0, 0, 0), 0);                   /* 1 */
    expect(sameText(zezavaGetSDKVersion(), EXPECTED_VERSION), 1); /* 2 */
    expect(zezavaSetCommunicateWay(3), -1);                       /* 3 */
    expect(zezavaSetCommunicateWay(1), 0);                        /* 4 */
    expect(getZQCAMinfo(&nullBuffers, 0), -1);                    /* 5 */
    expect(CaptureImage("10.9.8.7"), -4);                         /* 6: no plate callback yet */
    expect(InitZQRecvImageCallbackFun(onPlate), 0);               /* 7 */
    expect(CaptureImage("10.9.8.7"), -2);                         /* 8 */
    expect(zezavaOpen("not a key"), -1);                          /* 9 */
    /* 14 arguments: a callee that cleaned up the wrong number of bytes on
     * x86 would leave this function's stack pointer off and the calls
     * after it would fail or crash. */
    expect(zezavaLedShow_P("x", 0, "", "", "", "", "", 0, "", 0, "A12345", "", "", ""), -1); /* 10 */
    expect(zqVoiceSetting("10.9.8.7", 5, 5, 5, 0, 0), -2);                                   /* 11 */
    expect(zezavaEnableSaveLog(-1, 0, 0, 0), 0);                                             /* 12 */
    /* Since 3.3. */
    expect(zezavaEnableConsoleOutput(2), -1);         /* 13 */
    expect(zezavaEnableConsoleOutput(1), 0);          /* 14 */
    expect(InitZQCameraEventCallbackFun(0), 0);       /* 15: null accepted */
    expect(zezavaCheckWhiteList(0, 0, 0), -1);        /* 16: no path */
    expect(zezavaSetDeliveryThread(2), -1);           /* 17 */
    expect(zezavaSetAcknowledgeAfterCallback(2), -1); /* 18 */
    expect(SocketClose(), 0);                         /* 19 */
    return failed;
}
