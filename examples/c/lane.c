/*
 * A small lane controller: starts the camera server, prints the cameras as
 * they come and go and every plate, and for a plate on the list opens the
 * barrier, shows 欢迎光临 ("welcome") on the lane's LED display and speaks
 * it. The library's own console lines are switched off: the controller
 * prints what it learns through the camera events instead.
 *
 *   lane PORT [PLATES]    PLATES: stop after that many plate results;
 *                         without it the controller runs until Enter.
 *
 * Build (Linux):  cc -std=c11 -I api examples/c/lane.c -Lbuild/linux/bin -lDURIRera -o lane
 * Every library text is GBK, so the texts below are written as GBK bytes.
 */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* nanosleep */
#endif
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "DURIRera.h"

#if defined(_WIN32)
#include <windows.h>
static void sleepMs(int ms) { Sleep((DWORD)ms); }
/* The console shows GBK as it is once its code page is 936. */
static void showInit(void) { SetConsoleOutputCP(936); }
static void show(const char* gbk, char* out, size_t size) { snprintf(out, size, "%s", gbk); }
#else
#include <iconv.h>
#include <time.h>
static void sleepMs(int ms) {
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}
static void showInit(void) {}
/* Terminals on Linux expect UTF-8. */
static void show(const char* gbk, char* out, size_t size) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    char *in = (char*)gbk, *to = out;
    size_t inLeft = strlen(gbk), outLeft = size - 1;
    if (cd == (iconv_t)-1 || iconv(cd, &in, &inLeft, &to, &outLeft) == (size_t)-1) {
        snprintf(out, size, "%s", gbk);
    } else {
        *to = '\0';
    }
    if (cd != (iconv_t)-1) iconv_close(cd);
}
#endif

static const char welcome[] = "\xbb\xb6\xd3\xad\xb9\xe2\xc1\xd9"; /* 欢迎光临 */
static const char* const allowed[] = {
    "\xbe\xa9"
    "A12345", /* 京A12345 */
    "\xbb\xa6"
    "B67890", /* 沪B67890 */
};

static atomic_int platesSeen;

static int onList(const char* plate) {
    for (size_t i = 0; i < sizeof allowed / sizeof allowed[0]; ++i)
        if (strcmp(plate, allowed[i]) == 0) return 1;
    return 0;
}

/* Runs on the library's receive thread; the pointers live only during the
 * call, and the camera's name is copied before it is used. */
static void DURIRERA_CALLBACK onPlate(const char* cameraName, unsigned char* picture, int pictureSize,
                                      const char* picturePath, int plateColour, const char* plateText, int confidence,
                                      const char* headText, int headCode, int left, int top, int right, int bottom) {
    char camera[16], plate[64];
    snprintf(camera, sizeof camera, "%s", cameraName);
    show(plateText, plate, sizeof plate);
    printf("plate %s from %s, colour %d, confidence %d, rectangle %d,%d,%d,%d, picture %d bytes\n", plate, camera,
           plateColour, confidence, left, top, right, bottom, pictureSize);
    if (onList(plateText)) {
        char text[32];
        snprintf(text, sizeof text, "%s;", welcome); /* a free LED text ends in ';' */
        int opened = zezavaOpen(camera);
        int shown = zezavaLedShow_ZF1(camera, text);
        int spoken = zqBroadcastContent(camera, 0, welcome);
        printf("  on the list: barrier opened (%d), display (%d), voice (%d)\n", opened, shown, spoken);
    } else {
        printf("  not on the list: the barrier stays closed\n");
    }
    fflush(stdout);
    atomic_fetch_add(&platesSeen, 1);
    (void)picture, (void)picturePath, (void)headText, (void)headCode;
}

/* Cameras coming, refused and going; on the same thread as the plates, an
 * admitted event before the camera's first plate, a left event after its
 * last. */
static void DURIRERA_CALLBACK onCameraEvent(const char* cameraName, int event, int code, int progress,
                                            const char* deviceId, const char* text) {
    static const char* const leftReasons[] = {"?",           "closed by the camera", "silent",      "output queue full",
                                              "send failed", "protocol error",       "SocketClose", "duplicate ID"};
    char camera[16], shown[64];
    snprintf(camera, sizeof camera, "%s", cameraName);
    show(text, shown, sizeof shown);
    if (event == DURIRERA_EVENT_ADMITTED) {
        printf("camera %s admitted (device ID \"%s\", firmware %s)\n", camera, deviceId, shown);
    } else if (event == DURIRERA_EVENT_REFUSED) {
        printf("camera %s refused (reason %d, %s)\n", camera, code, shown);
    } else if (event == DURIRERA_EVENT_LEFT) {
        printf("camera %s left: %s\n", camera, code >= 1 && code <= 7 ? leftReasons[code] : leftReasons[0]);
    } else if (event == DURIRERA_EVENT_WHITELIST) {
        printf("camera %s white list: state %d, %d%%\n", camera, code, progress);
    }
    fflush(stdout);
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || atoi(argv[1]) <= 0) {
        fprintf(stderr, "usage: lane PORT [PLATES]\n");
        return 2;
    }
    int port = atoi(argv[1]);
    int plates = argc == 3 ? atoi(argv[2]) : 0;
    showInit();
    zezavaEnableConsoleOutput(0);
    InitZQCameraEventCallbackFun(onCameraEvent);
    InitZQRecvImageCallbackFun(onPlate);
    int started = SocketInit(port);
    if (started != 0) {
        fprintf(stderr, "lane: the server cannot start on port %d (SocketInit returned %d)\n", port, started);
        return started == DURIRERA_E_INIT_BIND ? 3 : 1;
    }
    printf("lane: %s listening on port %d\n", zezavaGetSDKVersion(), port);
    fflush(stdout);
    if (plates > 0) {
        while (atomic_load(&platesSeen) < plates) sleepMs(50);
    } else {
        printf("press Enter to stop\n");
        getchar();
    }
    SocketClose();
    printf("lane: %d plate result(s), stopped\n", atomic_load(&platesSeen));
    return 0;
}
