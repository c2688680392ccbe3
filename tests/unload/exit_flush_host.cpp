// A host that ends without SocketClose while its log lines may still be
// queued: the process's orderly end must leave every line in the file. On
// Windows the system ends the library's log thread before the library's
// exit code runs, which then writes what is left itself.
//
//   exit_flush_host write <library file> <folder> <lines>
//       loads the library, logs into <folder>/Log, makes <lines> refused
//       calls (each logs one line) and returns from main at once
//   exit_flush_host count <folder> <lines>
//       0 when today's file holds every one of those lines (on Windows one
//       more may stand twice: the line the system caught the log thread
//       writing, which the exit code cannot tell from one not written)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "DURIRera.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

typedef int(DURIRERA_CALL* EnableSaveLogFn)(int, int, int, const char*);
typedef int(DURIRERA_CALL* KeyFn)(const char*);

namespace {

void* symbolOf(const char* library, const char* name, const char* decorated) {
#if defined(_WIN32)
    HMODULE l = LoadLibraryA(library);
    if (l == nullptr) return nullptr;
    FARPROC p = GetProcAddress(l, name);
    if (p == nullptr) p = GetProcAddress(l, decorated);
    return reinterpret_cast<void*>(p);
#else
    (void)decorated;
    void* l = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    return l != nullptr ? dlsym(l, name) : nullptr;
#endif
}

const char* const kKey = "10.9.8.7";  // a valid key no camera answers to

std::string todaysFile(const char* folder) {
    std::time_t now = std::time(nullptr);
    std::tm* t = std::localtime(&now);
    char path[1024];
    std::snprintf(path, sizeof path, "%s/Log/ReReziRodedu_%04d%02d%02d.log", folder, t->tm_year + 1900, t->tm_mon + 1,
                  t->tm_mday);
    return path;
}

int write(const char* library, const char* folder, int lines) {
    EnableSaveLogFn enableSaveLog =
        reinterpret_cast<EnableSaveLogFn>(symbolOf(library, "zezavaEnableSaveLog", "_zezavaEnableSaveLog@16"));
    KeyFn open = reinterpret_cast<KeyFn>(symbolOf(library, "zezavaOpen", "_zezavaOpen@4"));
    if (enableSaveLog == nullptr || open == nullptr) {
        std::fprintf(stderr, "exit_flush_host: cannot load %s\n", library);
        return 3;
    }
    std::remove(todaysFile(folder).c_str());  // an earlier run's
    if (enableSaveLog(1, 5, 7, folder) != 2) return 4;
    for (int i = 0; i < lines; ++i)
        if (open(kKey) != -2) return 5;
    std::printf("exit_flush_host: %d lines written\n", lines);
    return 0;  // no SocketClose, no unload
}

int count(const char* folder, int lines) {
    std::string path = todaysFile(folder);
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        std::printf("exit_flush_host: no file %s\n", path.c_str());
        return 1;
    }
    std::string text;
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, n);
    std::fclose(file);
    int found = 0;
    std::string line = std::string(kKey) + "\xb5\xf7\xd3\xc3zezavaOpen";  // "调用" in GBK
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++found;
    std::printf("exit_flush_host: %d of %d lines in the file\n", found, lines);
#if defined(_WIN32)
    const int twice = 1;
#else
    const int twice = 0;
#endif
    return found >= lines && found <= lines + twice ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "write") == 0) return write(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 4 && std::strcmp(argv[1], "count") == 0) return count(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: exit_flush_host write <library> <folder> <lines> | count <folder> <lines>\n");
    return 2;
}
