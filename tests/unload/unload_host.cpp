// A host that unloads the library while its server still runs, as a careless
// application may: load it, SocketInit, unload it without SocketClose, keep
// running for 1.5 s while the server's threads wake and work, exit 0. A
// library whose code went away under its threads crashes this process.
//
//   unload_host <library file>     (Windows: DURIRera.dll beside the host)
#include <cstdio>

#include "DURIRera.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

typedef int(DURIRERA_CALL* SocketInitFn)(int);

namespace {

#if defined(_WIN32)
typedef HMODULE Library;
Library load(const char* path) { return LoadLibraryA(path); }
void* symbol(Library l, const char* name) { return reinterpret_cast<void*>(GetProcAddress(l, name)); }
void unload(Library l) { FreeLibrary(l); }
void sleepMs(int ms) { Sleep(static_cast<DWORD>(ms)); }
int processNumber() { return static_cast<int>(GetCurrentProcessId()); }
#else
typedef void* Library;
Library load(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void* symbol(Library l, const char* name) { return dlsym(l, name); }
void unload(Library l) { dlclose(l); }
void sleepMs(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }
int processNumber() { return static_cast<int>(getpid()); }
#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    const char* path = argc > 1 ? argv[1] : "DURIRera.dll";
#else
    if (argc < 2) {
        std::fprintf(stderr, "usage: unload_host <library file>\n");
        return 2;
    }
    const char* path = argv[1];
#endif
    Library library = load(path);
    if (library == nullptr) {
        std::fprintf(stderr, "unload_host: cannot load %s\n", path);
        return 3;
    }
    // The plain name, or the decorated one of a 32-bit stdcall export.
    void* entry = symbol(library, "SocketInit");
    if (entry == nullptr) entry = symbol(library, "_SocketInit@4");
    if (entry == nullptr) entry = symbol(library, "SocketInit@4");
    if (entry == nullptr) {
        std::fprintf(stderr, "unload_host: no SocketInit in %s\n", path);
        return 4;
    }
    SocketInitFn socketInit = reinterpret_cast<SocketInitFn>(entry);
    // A free loopback port: a few tries from a number of this process.
    int result = -1;
    for (int i = 0; i < 20 && result != 0; ++i) result = socketInit(20000 + (processNumber() * 7 + i * 131) % 40000);
    if (result != 0) {
        std::fprintf(stderr, "unload_host: SocketInit gave %d\n", result);
        return 5;
    }
    unload(library);
    // Both server threads wake at least once a second.
    sleepMs(1500);
    std::printf("unload_host: still running after the unload\n");
    return 0;
}
