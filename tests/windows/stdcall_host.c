/* A 32-bit Windows application of the kind VB6, Delphi and .NET (DllImport)
 * programs are: it does not include DURIRera.h and links no import library.
 * It loads DURIRera.dll with LoadLibraryA, declares every export itself as
 * a __stdcall function pointer, and calls every export many times through
 * a small thunk that pushes the arguments as a __stdcall caller does and
 * measures the stack pointer across the call (what VB6 reports as "bad DLL
 * calling convention" when it moves). It registers the three callbacks
 * (__stdcall too) and the log callback, starts the server and waits for one
 * camera's plate result, its signal-and-state report and the end of a
 * white-list upload; the camera events (__stdcall) say the camera was
 * admitted before its plate and left with SocketClose, and the white list
 * passes the check.
 *
 *   stdcall_host WHITELIST_CSV ARCHIVE_FOLDER
 *
 * Prints "READY <port>" once the server listens (a camera is then started
 * against it) and "PASS" at the end; exit code 0 only when every check held.
 */
#include <windows.h>

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if !defined(_M_IX86) && !defined(__i386__)
#error "stdcall_host checks the x86 calling convention"
#endif

/* ---- the declarations an application writes for itself ------------------ */
typedef struct {
    unsigned char flag0, flag1, flag2, flag3;
} Flags4;
typedef struct {
    unsigned char flag0, flag1;
} Flags2;
typedef void(__stdcall* PlateCallback)(const char*, unsigned char*, int, const char*, int, const char*, int,
                                       const char*, int, int, int, int, int);
typedef void(__stdcall* StateCallback)(const char*, Flags4*, Flags2*);
typedef void(__stdcall* WhiteListCallback)(const char*, int, int);
typedef void(__stdcall* LogLineCallback)(int, int, const char*);
typedef void(__stdcall* EventCallback)(const char*, int, int, int, const char*, const char*);

typedef int(__stdcall* SocketInitFn)(int);
typedef int(__stdcall* SocketCloseFn)(void);
typedef int(__stdcall* IntFn)(int);
typedef int(__stdcall* NamesFn)(char**, int);
typedef int(__stdcall* RegisterPlateFn)(PlateCallback);
typedef int(__stdcall* RegisterStateFn)(StateCallback);
typedef int(__stdcall* RegisterWhiteListFn)(WhiteListCallback);
typedef int(__stdcall* KeyFn)(const char*);
typedef int(__stdcall* KeyBufferFn)(const char*, char*);
typedef int(__stdcall* LedPassFn)(const char*, int, const char*, const char*, const char*, const char*, const char*,
                                  int, const char*, int, const char*, const char*, const char*, const char*);
typedef int(__stdcall* KeyTextFn)(const char*, const char*);
typedef int(__stdcall* LedStatusFn)(const char*, int, int, int);
typedef int(__stdcall* VoiceSettingFn)(const char*, int, int, int, int, int);
typedef int(__stdcall* BroadcastFn)(const char*, int, const char*);
typedef int(__stdcall* ProgressFn)(const char*, int*, int*);
typedef int(__stdcall* SaveLogFn)(int, int, int, const char*);
typedef const char*(__stdcall* VersionTextFn)(void);
typedef int(__stdcall* SaveImageFn)(int, const char*);
typedef int(__stdcall* RegisterEventFn)(EventCallback);

/* Every export: its name, its arguments' bytes on the stack, its address. */
typedef struct {
    const char* name;
    int argumentBytes;
    FARPROC address;
} Export;

static Export exportTable[] = {
    {"SocketInit", 4, NULL},
    {"SocketClose", 0, NULL},
    {"zezavaSetCommunicateWay", 4, NULL},
    {"getZQCAMinfo", 8, NULL},
    {"InitZQRecvImageCallbackFun", 4, NULL},
    {"InitZQQueryDeviceStateCallbackFun", 4, NULL},
    {"InitZQQueryWhiteListProgressCallbackFun", 4, NULL},
    {"CaptureImage", 4, NULL},
    {"zezavaReboot", 4, NULL},
    {"zezavaGetVersion", 8, NULL},
    {"zezavaOpen", 4, NULL},
    {"zezavaClose", 4, NULL},
    {"zezavaCompelOpen", 4, NULL},
    {"zezavaRevert", 4, NULL},
    {"zezavaQueryStatus", 4, NULL},
    {"zezavaLedShow_P", 56, NULL},
    {"zezavaLedShow", 8, NULL},
    {"zezavaLedShow_Z3", 16, NULL},
    {"zezavaLedShow_ZF1", 8, NULL},
    {"zqVoiceSetting", 24, NULL},
    {"zqBroadcastContent", 12, NULL},
    {"zezavaImportWhiteList", 8, NULL},
    {"zezavaQueryWhiteListProgress", 12, NULL},
    {"zezavaEnableSaveLog", 16, NULL},
    {"zezavaGetSDKVersion", 0, NULL},
    {"zezavaEnableSaveImage", 8, NULL},
    {"InitZQCameraEventCallbackFun", 4, NULL},
    {"InitZQLogCallbackFun", 4, NULL},
    {"zezavaCheckWhiteList", 12, NULL},
    {"zezavaEnableConsoleOutput", 4, NULL},
    {"zezavaSetDeliveryThread", 4, NULL},
    {"zezavaSetAcknowledgeAfterCallback", 4, NULL},
};
enum { EXPORT_COUNT = sizeof exportTable / sizeof exportTable[0], MAX_ARGUMENTS = 14, REPEAT = 200 };

static int failures = 0;

static void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    printf("FAIL: ");
    vprintf(format, args);
    printf("\n");
    fflush(stdout);
    va_end(args);
    ++failures;
}

static FARPROC addressOf(const char* name) {
    for (int i = 0; i < EXPORT_COUNT; ++i)
        if (strcmp(exportTable[i].name, name) == 0) return exportTable[i].address;
    return NULL;
}

static int argumentBytesOf(const char* name) {
    for (int i = 0; i < EXPORT_COUNT; ++i)
        if (strcmp(exportTable[i].name, name) == 0) return exportTable[i].argumentBytes;
    return -1;
}

/* ---- the checked call ------------------------------------------------------ */
/* Pushes count 32-bit arguments right to left, calls fn and puts the stack
 * pointer back where it was; returns by how many bytes the call moved it
 * (0 when the callee removed its own arguments, as __stdcall does). */
static int callMeasured(const void* fn, const uint32_t* args, int count, uint32_t* result) {
    uint32_t value;
    int n = count;
    const uint32_t* a = args;
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "1:\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "pushl -4(%%edx,%%ecx,4)\n\t"
        "decl %%ecx\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "call *%%edi\n\t"
        "movl %%esi, %%ecx\n\t"
        "subl %%esp, %%ecx\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(value), "+c"(n), "+d"(a)
        : "D"(fn)
        : "esi", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
    *result = value;
    return n;
}

#define ARG(x) ((uint32_t)(uintptr_t)(x))

/* One call of an export through the thunk; the stack must not move and the
 * result must be `expected`. The call count stays the export's own: the
 * thunk pushes exactly the export's argument bytes. */
static uint32_t call(const char* name, const uint32_t* args, int expected) {
    const void* fn = (const void*)addressOf(name);
    int count = argumentBytesOf(name) / 4;
    uint32_t result = 0;
    int drift = callMeasured(fn, args, count, &result);
    if (drift != 0) fail("%s moved the stack pointer by %d bytes (%d arguments)", name, drift, count);
    if (expected != 0x7FFFFFFF && (int)result != expected)
        fail("%s returned %d, expected %d", name, (int)result, expected);
    return result;
}

/* ---- callbacks -------------------------------------------------------------- */
static volatile LONG plates = 0, states = 0, whiteListEnds = 0, logLines = 0, badLogLines = 0;
static char plateText[64], picturePath[1024];
static int plateRectangle[4], pictureBytes, whiteListState = -1;

/* Camera events: 1 admitted, 3 left; the plate count when it was admitted. */
static volatile LONG admittedEvents = 0, leftEvents = 0;
static volatile LONG platesWhenAdmitted = -1;
static int leftCode = 0;

static void __stdcall onEvent(const char* camera, int event, int code, int progress, const char* deviceId,
                              const char* text) {
    (void)camera, (void)progress, (void)deviceId, (void)text;
    if (event == 1) {
        InterlockedExchange(&platesWhenAdmitted, InterlockedCompareExchange(&plates, 0, 0));
        InterlockedIncrement(&admittedEvents);
    } else if (event == 3) {
        leftCode = code;
        InterlockedIncrement(&leftEvents);
    }
}

static void __stdcall onPlate(const char* camera, unsigned char* picture, int size, const char* path, int colour,
                              const char* plate, int confidence, const char* head, int headCode, int x1, int y1, int x2,
                              int y2) {
    (void)camera, (void)picture, (void)colour, (void)confidence, (void)head, (void)headCode;
    snprintf(plateText, sizeof plateText, "%s", plate != NULL ? plate : "");
    snprintf(picturePath, sizeof picturePath, "%s", path != NULL ? path : "");
    pictureBytes = size;
    plateRectangle[0] = x1, plateRectangle[1] = y1, plateRectangle[2] = x2, plateRectangle[3] = y2;
    InterlockedIncrement(&plates);
}

static void __stdcall onState(const char* camera, Flags4* type0, Flags2* type1) {
    (void)camera, (void)type0, (void)type1;
    InterlockedIncrement(&states);
}

static void __stdcall onWhiteList(const char* camera, int progress, int state) {
    (void)camera, (void)progress;
    whiteListState = state;
    InterlockedIncrement(&whiteListEnds);
}

/* Called on the library's log thread for every line it logs. */
static void __stdcall onLogLine(int level, int source, const char* line) {
    size_t n = line != NULL ? strlen(line) : 0;
    if (level < 1 || level > 7 || (source != 1 && source != 2) || n == 0 || line[n - 1] != '\n' || line[0] != '[')
        InterlockedIncrement(&badLogLines);
    InterlockedIncrement(&logLines);
}

static int waitFor(volatile LONG* counter, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (InterlockedCompareExchange(counter, 0, 0) > 0) return 1;
        Sleep(10);
    }
    return InterlockedCompareExchange(counter, 0, 0) > 0;
}

/* ---- the thunk itself is checked against functions of known conventions -- */
static int __cdecl cdeclSum(int a, int b, int c) { return a + b + c; }
static int __stdcall stdcallSum(int a, int b, int c) { return a + b + c; }

static void checkTheThunk(void) {
    const uint32_t args[3] = {1, 2, 3};
    uint32_t result = 0;
    int drift = callMeasured((const void*)cdeclSum, args, 3, &result);
    if (drift != 12 || result != 6) fail("cdecl: the thunk saw %d bytes and result %d", drift, (int)result);
    drift = callMeasured((const void*)stdcallSum, args, 3, &result);
    if (drift != 0 || result != 6) fail("stdcall: the thunk saw %d bytes and result %d", drift, (int)result);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: stdcall_host WHITELIST_CSV ARCHIVE_FOLDER\n");
        return 2;
    }
    const char* whiteList = argv[1];
    const char* archive = argv[2];
    checkTheThunk();

    HMODULE dll = LoadLibraryA("DURIRera.dll");
    if (dll == NULL) {
        printf("FAIL: LoadLibraryA(DURIRera.dll): error %lu\n", GetLastError());
        return 1;
    }
    for (int i = 0; i < EXPORT_COUNT; ++i) {
        exportTable[i].address = GetProcAddress(dll, exportTable[i].name);
        if (exportTable[i].address == NULL) {
            printf("FAIL: no export named %s\n", exportTable[i].name);
            return 1;
        }
    }
    /* What an application calls directly, through its own declarations. */
    VersionTextFn getVersionText = (VersionTextFn)(void*)addressOf("zezavaGetSDKVersion");
    RegisterPlateFn registerPlate = (RegisterPlateFn)(void*)addressOf("InitZQRecvImageCallbackFun");
    RegisterStateFn registerState = (RegisterStateFn)(void*)addressOf("InitZQQueryDeviceStateCallbackFun");
    RegisterWhiteListFn registerWhiteList =
        (RegisterWhiteListFn)(void*)addressOf("InitZQQueryWhiteListProgressCallbackFun");
    SocketCloseFn socketClose = (SocketCloseFn)(void*)addressOf("SocketClose");
    RegisterEventFn registerEvent = (RegisterEventFn)(void*)addressOf("InitZQCameraEventCallbackFun");
    if (strcmp(getVersionText(), "DURIRera_V3.3.0") != 0) fail("zezavaGetSDKVersion: %s", getVersionText());

    char version[20];
    int progress = -1, state = -1;
    char names[4][16];
    char* nameBuffers[4] = {names[0], names[1], names[2], names[3]};
    const char* bad = "x";           /* fails the key check */
    const char* absent = "10.9.8.7"; /* a valid key no camera answers to */
    const char* e = "";
    char message[64];

    /* Every export, REPEAT times, with arguments it refuses or that change
     * nothing. The log is off, so the calls are quick. */
    {
        const uint32_t off[] = {0, 0, 0, 0};
        call("zezavaEnableSaveLog", off, 0);
    }
    const struct {
        const char* name;
        uint32_t args[MAX_ARGUMENTS];
        int expected;
    } refused[] = {
        {"SocketClose", {0}, 0},
        {"zezavaSetCommunicateWay", {3}, -1},
        {"zezavaSetCommunicateWay", {1}, 0},
        {"getZQCAMinfo", {0, 1}, -1},
        {"InitZQRecvImageCallbackFun", {0}, -1},
        {"InitZQQueryDeviceStateCallbackFun", {0}, -1},
        {"InitZQQueryWhiteListProgressCallbackFun", {0}, -1},
        {"CaptureImage", {ARG(bad)}, -1},
        {"zezavaReboot", {ARG(absent)}, -2},
        {"zezavaGetVersion", {ARG(absent), ARG(version)}, -2},
        {"zezavaOpen", {ARG(absent)}, -2},
        {"zezavaClose", {ARG(absent)}, -2},
        {"zezavaCompelOpen", {ARG(absent)}, -2},
        {"zezavaRevert", {ARG(absent)}, -2},
        {"zezavaQueryStatus", {ARG(bad)}, -1},
        {"zezavaLedShow_P",
         {ARG(absent), 0, ARG(e), ARG(e), ARG(e), ARG(e), ARG(e), 0, ARG(e), 0, ARG("A12345"), ARG(e), ARG(e), ARG(e)},
         -2},
        {"zezavaLedShow", {ARG(absent), ARG("A12345")}, -2},
        {"zezavaLedShow_Z3", {ARG(absent), 0, 1, 1}, -2},
        {"zezavaLedShow_ZF1", {ARG(absent), ARG(e)}, -2},
        {"zqVoiceSetting", {ARG(absent), 5, 5, 5, 0, 0}, -2},
        {"zqBroadcastContent", {ARG(absent), 0, ARG("hello")}, -2},
        {"zezavaImportWhiteList", {ARG(bad), ARG(whiteList)}, -1},
        {"zezavaQueryWhiteListProgress", {ARG(absent), ARG(&progress), ARG(&state)}, -2},
        {"zezavaEnableSaveLog", {ARG(-1), 0, 0, 0}, 0},
        {"zezavaEnableSaveImage", {0, 0}, 0},
        {"zezavaGetSDKVersion", {0}, 0x7FFFFFFF},
        {"InitZQCameraEventCallbackFun", {0}, 0},
        {"InitZQLogCallbackFun", {0}, 0},
        {"zezavaCheckWhiteList", {ARG("absent.csv"), ARG(message), sizeof message}, -1},
        {"zezavaCheckWhiteList", {ARG(whiteList), ARG(message), sizeof message}, 0},
        {"zezavaEnableConsoleOutput", {2}, -1},
        {"zezavaEnableConsoleOutput", {1}, 0},
        {"zezavaSetDeliveryThread", {2}, -1},
        {"zezavaSetAcknowledgeAfterCallback", {2}, -1},
    };
    for (int round = 0; round < REPEAT; ++round)
        for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i)
            call(refused[i].name, refused[i].args, refused[i].expected);

    /* The callbacks, through the application's own declarations. */
    if (registerPlate(onPlate) != 0 || registerState(onState) != 0 || registerWhiteList(onWhiteList) != 0 ||
        registerEvent(onEvent) != 0)
        fail("a callback was not stored");
    if (message[0] != '\0') fail("zezavaCheckWhiteList: the message of a good list is \"%s\"", message);
    const uint32_t plateCallback[] = {ARG(onPlate)}, stateCallback[] = {ARG(onState)},
                   whiteListCallback[] = {ARG(onWhiteList)};
    call("InitZQRecvImageCallbackFun", plateCallback, 0);
    call("InitZQQueryDeviceStateCallbackFun", stateCallback, 0);
    call("InitZQQueryWhiteListProgressCallbackFun", whiteListCallback, 0);
    /* The log on again (into the archive folder), heard by the callback. */
    const uint32_t logOn[] = {1, 4, 7, ARG(archive)};
    call("zezavaEnableSaveLog", logOn, 2);
    const uint32_t logCallback[] = {ARG(onLogLine)};
    call("InitZQLogCallbackFun", logCallback, 0);
    const uint32_t eventCallback[] = {ARG(onEvent)};
    call("InitZQCameraEventCallbackFun", eventCallback, 0);

    /* The server on a free port of the loopback range. */
    int port = 0;
    srand((unsigned)GetTickCount() ^ (unsigned)GetCurrentProcessId());
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
        int candidate = 20000 + (rand() * 32768 + rand()) % 40000;
        const uint32_t args[] = {(uint32_t)candidate};
        if ((int)call("SocketInit", args, 0x7FFFFFFF) == 0) port = candidate;
    }
    if (port == 0) {
        printf("FAIL: the server did not start\n");
        return 1;
    }
    const uint32_t image[] = {1, ARG(archive)};
    call("zezavaEnableSaveImage", image, 2);
    for (int round = 0; round < REPEAT; ++round) {
        const uint32_t again[] = {(uint32_t)port}, on[] = {1};
        call("SocketInit", again, -6);
        call("zezavaSetDeliveryThread", on, -6);
        call("zezavaSetAcknowledgeAfterCallback", on, -6);
    }
    printf("READY %d\n", port);
    fflush(stdout);

    /* The camera is admitted. */
    const uint32_t list[] = {ARG(nameBuffers), 4};
    int admitted = 0;
    for (int waited = 0; waited < 30000 && admitted == 0; waited += 20) {
        admitted = (int)call("getZQCAMinfo", list, 0x7FFFFFFF);
        if (admitted == 0) Sleep(20);
    }
    if (admitted != 1) {
        printf("FAIL: %d cameras admitted, expected 1\n", admitted);
        socketClose();
        return 1;
    }
    const char* camera = names[0];
    printf("camera %s admitted\n", camera);
    if (!waitFor(&admittedEvents, 30000)) fail("%s: no admitted event", camera);
    for (int round = 0; round < REPEAT; ++round) {
        const uint32_t get[] = {ARG(camera), ARG(version)};
        call("zezavaGetVersion", get, 0);
        const uint32_t query[] = {ARG(camera), ARG(&progress), ARG(&state)};
        call("zezavaQueryWhiteListProgress", query, 0);
    }

    /* A state report and a white-list upload answered through the
     * callbacks, and the plate result that the camera sends. */
    const uint32_t status[] = {ARG(camera)};
    call("zezavaQueryStatus", status, 0);
    const uint32_t upload[] = {ARG(camera), ARG(whiteList)};
    call("zezavaImportWhiteList", upload, 0);
    if (!waitFor(&states, 30000)) fail("%s: no signal-and-state report", camera);
    if (!waitFor(&whiteListEnds, 30000)) fail("%s: the white-list upload did not end", camera);
    else if (whiteListState != 4) fail("%s: white-list upload ended in state %d, expected 4", camera, whiteListState);
    if (!waitFor(&plates, 30000)) {
        fail("%s: no plate result", camera);
    } else {
        printf("plate %s, %d bytes, rectangle {%d,%d,%d,%d}, filed as %s\n", plateText, pictureBytes, plateRectangle[0],
               plateRectangle[1], plateRectangle[2], plateRectangle[3], picturePath);
        if (strstr(plateText, "A12345") == NULL) fail("%s: plate text is not the camera's", camera);
        if (pictureBytes <= 0 || picturePath[0] == '\0') fail("%s: no picture (%d bytes)", camera, pictureBytes);
        if (plateRectangle[0] != 220 || plateRectangle[3] != 300)
            fail("%s: rectangle starts %d, ends %d", camera, plateRectangle[0], plateRectangle[3]);
    }

    if (InterlockedCompareExchange(&platesWhenAdmitted, 0, 0) != 0)
        fail("%s: the admitted event came after %ld plate(s)", camera, (long)platesWhenAdmitted);
    call("SocketClose", NULL, 0);
    if (InterlockedCompareExchange(&leftEvents, 0, 0) != 1 || leftCode != 6)
        fail("%s: %ld left event(s) when SocketClose returned, code %d", camera, (long)leftEvents, leftCode);
    for (int round = 0; round < REPEAT; ++round) call("SocketClose", NULL, 0);
    /* SocketClose has flushed the log: the run's lines were heard. */
    const uint32_t noLogCallback[] = {0};
    call("InitZQLogCallbackFun", noLogCallback, 0);
    if (logLines < 10) fail("%ld lines reached the log callback", (long)logLines);
    if (badLogLines != 0) fail("%ld log lines reached the callback malformed", (long)badLogLines);
    FreeLibrary(dll);
    if (failures != 0) {
        printf("FAIL: %d checks failed\n", failures);
        return 1;
    }
    printf("PASS\n");
    return 0;
}
