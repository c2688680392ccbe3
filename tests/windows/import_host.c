/* A C program that uses DURIRera.dll as a Visual C++ or MinGW application
 * does: it includes DURIRera.h and links an import library (built twice,
 * once against libDURIRera.dll.a and once against DURIRera.lib). On x86
 * every call goes through the decorated import (__imp__SocketInit@4) to
 * the plain export. It also reads the DLL's version resource.
 *
 *   import_host      exit code 0 when every check held
 */
#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "DURIRera.h"

/* Every failed check prints its own line and adds one here instead of ending the run, so one run
   can report several mismatches. main turns a non-zero count into exit code 1. */
static int failures = 0;

/* "3.3.0" from the header's version macros. */
#define TEXT_OF(x) #x
/* The extra level lets the preprocessor expand the version macro before # turns it into text;
   TEXT_OF used directly would give the macro's name instead of its number. */
#define TEXT_OF_MACRO(x) TEXT_OF(x)
#define VERSION_TEXT                      \
    TEXT_OF_MACRO(DURIRERA_VERSION_MAJOR) \
    "." TEXT_OF_MACRO(DURIRERA_VERSION_MINOR) "." TEXT_OF_MACRO(DURIRERA_VERSION_PATCH)

static void expectInt(const char* what, int got, int expected) {
    if (got != expected) {
        printf("FAIL: %s gave %d, expected %d\n", what, got, expected);
        ++failures;
    }
}

/* An empty body is enough, because the checks only need a callback to register. The parameter list
   and __stdcall must still match the header's callback type: on x86 the callee pops the arguments. */
static void __stdcall onPlate(const char* camera, unsigned char* picture, int size, const char* path, int colour,
                              const char* plate, int confidence, const char* head, int headCode, int x1, int y1, int x2,
                              int y2) {
    (void)camera, (void)picture, (void)size, (void)path, (void)colour, (void)plate, (void)confidence;
    (void)head, (void)headCode, (void)x1, (void)y1, (void)x2, (void)y2;
}

/* One string of the version resource's English (Unicode) block. */
static const wchar_t* versionString(const void* block, const wchar_t* name) {
    wchar_t key[128];
    swprintf(key, sizeof key / sizeof key[0], L"\\StringFileInfo\\040904B0\\%ls", name);
    void* value = NULL;
    UINT length = 0;
    /* A missing or empty string comes back as L"", so callers can compare without a null test.
       Otherwise the result points into block and lives only as long as that buffer. */
    if (!VerQueryValueW(block, key, &value, &length) || length == 0) return L"";
    return (const wchar_t*)value;
}

static void checkVersionResource(void) {
    wchar_t path[MAX_PATH];
    /* This finds only a module already loaded in the process and adds no reference, so there is
       nothing to free afterwards. */
    HMODULE dll = GetModuleHandleW(L"DURIRera.dll");
    if (dll == NULL || GetModuleFileNameW(dll, path, MAX_PATH) == 0) {
        printf("FAIL: DURIRera.dll is not loaded\n");
        ++failures;
        return;
    }
    /* Static storage keeps 8 KB off the stack. A resource larger than this fails the check below
       just as a missing one does. */
    static unsigned char block[8192];
    DWORD size = GetFileVersionInfoSizeW(path, NULL);
    if (size == 0 || size > sizeof block || !GetFileVersionInfoW(path, 0, size, block)) {
        printf("FAIL: DURIRera.dll has no version resource\n");
        ++failures;
        return;
    }
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    if (!VerQueryValueW(block, L"\\", (void**)&fixed, &length) || length < sizeof *fixed) {
        printf("FAIL: no fixed version information\n");
        ++failures;
        return;
    }
    /* The release of the header this host was built with. */
    expectInt("file version major.minor", (int)fixed->dwFileVersionMS,
              (int)MAKELONG(DURIRERA_VERSION_MINOR, DURIRERA_VERSION_MAJOR));
    /* MAKELONG takes the low word first, so the patch number lands in the high word and the build
       number, 0, in the low one. Patch 2 would give 0x00020000. */
    expectInt("file version patch.build", (int)fixed->dwFileVersionLS, (int)MAKELONG(0, DURIRERA_VERSION_PATCH));
    expectInt("product version major.minor", (int)fixed->dwProductVersionMS,
              (int)MAKELONG(DURIRERA_VERSION_MINOR, DURIRERA_VERSION_MAJOR));
    expectInt("file type", (int)fixed->dwFileType, VFT_DLL);
    /* The leading L"" makes the whole run of adjacent literals wide, so the narrow pieces of
       VERSION_TEXT join into one wide string such as L"3.3.0". */
    const struct {
        const wchar_t* name;
        const wchar_t* value;
    } strings[] = {
        {L"FileVersion", L"" VERSION_TEXT},
        {L"ProductVersion", L"" VERSION_TEXT},
        {L"ProductName", L"DURIRera"},
        {L"OriginalFilename", L"DURIRera.dll"},
    };
    for (size_t i = 0; i < sizeof strings / sizeof strings[0]; ++i) {
        const wchar_t* got = versionString(block, strings[i].name);
        if (wcscmp(got, strings[i].value) != 0) {
            printf("FAIL: version string %ls is \"%ls\", expected \"%ls\"\n", strings[i].name, got, strings[i].value);
            ++failures;
        }
    }
    /* Only the library's name has to appear, so the rest of the description can be reworded
       freely. */
    if (wcsstr(versionString(block, L"FileDescription"), L"DURIRera") == NULL) {
        printf("FAIL: no file description\n");
        ++failures;
    }
}

int main(void) {
    expectInt("zezavaEnableSaveLog(0, ...)", zezavaEnableSaveLog(0, 0, 0, NULL), 0);
    if (strcmp(zezavaGetSDKVersion(), "DURIRera_V" VERSION_TEXT) != 0) {
        printf("FAIL: zezavaGetSDKVersion gave %s\n", zezavaGetSDKVersion());
        ++failures;
    }
    expectInt("zezavaSetCommunicateWay(3)", zezavaSetCommunicateWay(3), -1);
    expectInt("zezavaSetCommunicateWay(1)", zezavaSetCommunicateWay(1), 0);
    expectInt("getZQCAMinfo(NULL, 1)", getZQCAMinfo(NULL, 1), -1);
    /* The order matters here: with no callback registered the expected result is -4, and the same
       call after InitZQRecvImageCallbackFun must give -2 instead. */
    expectInt("CaptureImage before a callback", CaptureImage("10.9.8.7"), -4);
    expectInt("InitZQRecvImageCallbackFun", InitZQRecvImageCallbackFun(onPlate), 0);
    expectInt("CaptureImage of no camera", CaptureImage("10.9.8.7"), -2);
    expectInt("zezavaLedShow_P with a bad key",
              zezavaLedShow_P("x", 0, "", "", "", "", "", 0, "", 0, "A12345", "", "", ""), -1);
    expectInt("zezavaEnableSaveLog(-1, ...)", zezavaEnableSaveLog(-1, 0, 0, NULL), 0);
    /* main never calls SocketInit, so this expects closing without a start to succeed with 0. */
    expectInt("SocketClose while stopped", SocketClose(), 0);
    checkVersionResource();
    if (failures != 0) return 1;
    printf("PASS\n");
    return 0;
}
