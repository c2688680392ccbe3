// lprhost: a demo host program for the DURIRera library.
//
// It does what a parking application does: starts the server, switches on
// the log and the picture archive, registers the three callbacks and prints
// what they deliver, and turns typed commands into calls of the exports.
//
//   lprhost --port 9000 --dir out          (then type "help")
//   lprhost --port 9000 --dir out --exit-after-plates 3 --timeout-ms 20000 </dev/null
//
// Only the public header is used, as an application would use it.
#include "DURIRera.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "text.h"

namespace {

#ifdef _WIN32
const char separator = '\\';
#else
const char separator = '/';
#endif

std::mutex printMutex;
std::mutex stateMutex;
std::condition_variable stateChanged;
int platesReceived = 0;
std::vector<std::string> typedLines;
bool inputEnded = false;

// One line on standard output with the local time in front.
void say(const char* format, ...)
#if defined(__MINGW32__)
    __attribute__((format(gnu_printf, 1, 2)))  // MinGW prints with its C99 printf
#elif defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void say(const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    std::lock_guard<std::mutex> lock(printMutex);
    std::printf("%02d:%02d:%02d.%03d %s\n", local.tm_hour, local.tm_min, local.tm_sec, ms, text);
    std::fflush(stdout);
}

std::string show(const char* gbk) { return gbkToTerminal(gbk != nullptr ? gbk : ""); }

const char* colourName(int code) {
    static const char* const names[] = {"白", "黑", "蓝", "黄", "绿"};
    return code >= 1 && code <= 5 ? names[code - 1] : "";
}

long fileSize(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return -1;
    std::fseek(f, 0, SEEK_END);
    long n = std::ftell(f);
    std::fclose(f);
    return n;
}

// ---- the callbacks (they run on the library's receive thread) -------------
void DURIRERA_CALLBACK onPlate(const char* camera, unsigned char* picture, int pictureSize, const char* path,
                               int colour, const char* plate, int confidence, const char* headText, int headCode,
                               int c1, int c2, int c3, int c4) {
    say("PLATE camera %s plate %s colour %d (%s) confidence %d rectangle {%d,%d,%d,%d} picture %d bytes%s head \"%s\" "
        "code %d",
        show(camera).c_str(), show(plate).c_str(), colour, show(colourName(colour)).c_str(), confidence, c1, c2, c3,
        c4, pictureSize, picture != nullptr ? "" : " (not kept)", show(headText).c_str(), headCode);
    if (path != nullptr && path[0] != '\0') {
        long onDisk = fileSize(path);
        if (onDisk >= 0) say("ARCHIVED %s (%ld bytes on disk)", show(path).c_str(), onDisk);
        else say("ARCHIVED %s (not written)", show(path).c_str());
    }
    std::lock_guard<std::mutex> lock(stateMutex);
    platesReceived += 1;
    stateChanged.notify_all();
}

void DURIRERA_CALLBACK onState(const char* camera, Type0Flags* t0, Type1Flags* t1) {
    if (t0 == nullptr || t1 == nullptr) return;
    say("STATE camera %s type0 flags %u %u %u %u type1 flags %u %u", show(camera).c_str(), t0->flag0, t0->flag1,
        t0->flag2, t0->flag3, t1->flag0, t1->flag1);
}

void DURIRERA_CALLBACK onWhiteList(const char* camera, int progress, int state) {
    static const char* const states[] = {"idle", "started", "sending", "ended by the camera", "complete", "failed"};
    say("WHITELIST camera %s progress %d%% state %d (%s)", show(camera).c_str(), progress, state,
        state >= 0 && state <= 5 ? states[state] : "?");
}

// ---- typed commands ---------------------------------------------------------
const char* meaning(int result) {
    switch (result) {
    case 0: return "ok";
    case -1: return "bad camera key or argument";
    case -2: return "no admitted camera answers to the key";
    default: return "see DURIRera.h";
    }
}

void report(const std::string& call, int result) { say("CMD %s = %d (%s)", call.c_str(), result, meaning(result)); }

const char* const helpText =
    "commands: list | open KEY | close KEY | capture KEY|ALL | led KEY TEXT | say KEY TEXT |\n"
    "          whitelist KEY|ALL FILE | status KEY | progress KEY | version KEY | quit\n"
    "          (KEY is the camera's IP text, or its device ID with --way 2)";

void listCameras() {
    std::vector<std::vector<char>> storage(200, std::vector<char>(16));
    std::vector<char*> buffers;
    for (auto& b : storage) buffers.push_back(b.data());
    int n = getZQCAMinfo(buffers.data(), static_cast<int>(buffers.size()));
    say("CMD getZQCAMinfo = %d admitted camera(s)", n);
    for (int i = 0; i < n; ++i) {
        char version[20] = {0};
        int r = zezavaGetVersion(buffers[static_cast<size_t>(i)], version);
        say("CAMERA %s version %s", show(buffers[static_cast<size_t>(i)]).c_str(), r == 0 ? show(version).c_str() : "?");
    }
}

// Runs one command line; false for quit.
bool runCommand(const std::string& line) {
    size_t a = line.find_first_not_of(" \t\r");
    if (a == std::string::npos) return true;
    size_t b = line.find_first_of(" \t", a);
    std::string verb = line.substr(a, b == std::string::npos ? std::string::npos : b - a);
    std::string rest = b == std::string::npos ? "" : line.substr(line.find_first_not_of(" \t", b) == std::string::npos
                                                                     ? line.size()
                                                                     : line.find_first_not_of(" \t", b));
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ')) rest.pop_back();
    size_t space = rest.find(' ');
    std::string key = rest.substr(0, space);
    std::string text = space == std::string::npos ? "" : rest.substr(rest.find_first_not_of(' ', space) == std::string::npos
                                                                          ? rest.size()
                                                                          : rest.find_first_not_of(' ', space));
    if (verb == "quit" || verb == "exit") return false;
    if (verb == "help") {
        say("%s", helpText);
    } else if (verb == "list") {
        listCameras();
    } else if (key.empty()) {
        say("CMD %s needs a camera key (type help)", verb.c_str());
    } else if (verb == "open") {
        report("zezavaOpen(" + key + ")", zezavaOpen(key.c_str()));
    } else if (verb == "close") {
        report("zezavaClose(" + key + ")", zezavaClose(key.c_str()));
    } else if (verb == "capture") {
        report("CaptureImage(" + key + ")", CaptureImage(key.c_str()));
    } else if (verb == "led") {
        std::string gbk = terminalToGbk(text);
        if (!gbk.empty() && gbk.back() != ';') gbk += ';';  // a free text ends in ';'
        report("zezavaLedShow_ZF1(" + key + ", \"" + gbkToTerminal(gbk) + "\")", zezavaLedShow_ZF1(key.c_str(), gbk.c_str()));
    } else if (verb == "say") {
        std::string gbk = terminalToGbk(text);
        report("zqBroadcastContent(" + key + ", 0, \"" + text + "\")", zqBroadcastContent(key.c_str(), 0, gbk.c_str()));
    } else if (verb == "whitelist") {
        report("zezavaImportWhiteList(" + key + ", " + text + ")", zezavaImportWhiteList(key.c_str(), text.c_str()));
    } else if (verb == "status") {
        report("zezavaQueryStatus(" + key + ")", zezavaQueryStatus(key.c_str()));
    } else if (verb == "progress") {
        int progress = 0, state = 0;
        int r = zezavaQueryWhiteListProgress(key.c_str(), &progress, &state);
        report("zezavaQueryWhiteListProgress(" + key + ") progress " + std::to_string(progress) + "% state " +
                   std::to_string(state), r);
    } else if (verb == "version") {
        char version[20] = {0};
        int r = zezavaGetVersion(key.c_str(), version);
        report("zezavaGetVersion(" + key + ") \"" + show(version) + "\"", r);
    } else {
        say("CMD unknown command %s (type help)", verb.c_str());
    }
    return true;
}

void readInput() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::lock_guard<std::mutex> lock(stateMutex);
        typedLines.push_back(line);
        stateChanged.notify_all();
    }
    std::lock_guard<std::mutex> lock(stateMutex);
    inputEnded = true;
    stateChanged.notify_all();
}

struct Options {
    int port = 0;  // 0: "server:port" of ./ConfigA.ini
    std::string dir;
    int logLevel = 5;
    int way = 1;
    int exitAfterPlates = 0;
    int timeoutMs = 0;
    bool archive = true;
};

int usage(const char* problem) {
    std::fprintf(stderr,
                 "lprhost: %s\n"
                 "usage: lprhost [--port N] [--dir DIR] [--log-level 0-7] [--way 1|2] [--no-archive]\n"
                 "               [--exit-after-plates N] [--timeout-ms N]\n"
                 "  --port N     listen on N (default: server:port of ./ConfigA.ini)\n"
                 "  --dir DIR    log into DIR, archive pictures below DIR (default: path:logpath and\n"
                 "               path:imgpath of ./ConfigA.ini, else beside the program)\n"
                 "  --way 2      name cameras by device ID instead of IP text\n"
                 "exit code: 0 success, 1 the server could not start, 2 usage, 3 the port is taken,\n"
                 "4 the time-out came before the plate results\n",
                 problem);
    return 2;
}

bool number(const char* text, int low, int high, int* out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

int parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--no-archive") {
            o->archive = false;
            continue;
        }
        if (arg == "--help" || arg == "-h") return usage("demo host program of the DURIRera library");
        if (i + 1 >= argc) return usage(("missing value for " + arg).c_str());
        const char* v = argv[++i];
        bool ok = true;
        if (arg == "--port") ok = number(v, 1, 65535, &o->port);
        else if (arg == "--dir") o->dir = v;
        else if (arg == "--log-level") ok = number(v, 0, 7, &o->logLevel);
        else if (arg == "--way") ok = number(v, 1, 2, &o->way);
        else if (arg == "--exit-after-plates") ok = number(v, 1, 1000000, &o->exitAfterPlates);
        else if (arg == "--timeout-ms") ok = number(v, 1, 86400000, &o->timeoutMs);
        else return usage(("unknown option " + arg).c_str());
        if (!ok) return usage(("bad value for " + arg + ": " + v).c_str());
    }
    return 0;
}

void switchOnLogAndArchive(const Options& o) {
    if (!o.dir.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(o.dir, ignored);
    }
    const char* folder = o.dir.empty() ? nullptr : o.dir.c_str();
    int r = zezavaEnableSaveLog(1, o.logLevel, 7, folder);
    static const char* const logWhere[] = {"off", "beside the program", "in the given folder", "in path:logpath of ConfigA.ini"};
    say("LOG zezavaEnableSaveLog(1, %d, 7, %s) = %d (%s)", o.logLevel, folder ? folder : "null", r,
        r >= 0 && r <= 3 ? logWhere[r] : meaning(r));
    if (!o.archive) return;
    // The archive root is used as a prefix: it ends with a separator.
    std::string root = o.dir;
    if (!root.empty() && root.back() != separator && root.back() != '/') root += separator;
    r = zezavaEnableSaveImage(1, root.empty() ? nullptr : root.c_str());
    static const char* const imageWhere[] = {"off", "beside the program", "the given folder", "path:imgpath of ConfigA.ini"};
    say("ARCHIVE zezavaEnableSaveImage(1, %s) = %d (%s)", root.empty() ? "null" : root.c_str(), r,
        r >= 0 && r <= 3 ? imageWhere[r] : "refused");
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (int r = parse(argc, argv, &o)) return r;
    say("lprhost using %s", zezavaGetSDKVersion());
    if (o.way != 1) say("CMD zezavaSetCommunicateWay(%d) = %d", o.way, zezavaSetCommunicateWay(o.way));
    switchOnLogAndArchive(o);
    InitZQRecvImageCallbackFun(onPlate);
    InitZQQueryDeviceStateCallbackFun(onState);
    InitZQQueryWhiteListProgressCallbackFun(onWhiteList);

    int r = SocketInit(o.port);
    if (r != 0) {
        say("SocketInit(%d) = %d: the server did not start", o.port, r);
        return r == DURIRERA_E_INIT_BIND ? 3 : 1;
    }
    if (o.port > 0) say("READY listening on port %d (cameras connect to this port)", o.port);
    else say("READY listening on the port of ConfigA.ini (server:port)");

    std::thread(readInput).detach();  // blocked reads end with the process
    auto start = std::chrono::steady_clock::now();
    int status = 0;
    std::unique_lock<std::mutex> lock(stateMutex);
    bool quit = false;
    while (!quit) {
        while (!quit && !typedLines.empty()) {
            std::string line = typedLines.front();
            typedLines.erase(typedLines.begin());
            lock.unlock();
            bool goOn = runCommand(line);
            lock.lock();
            quit = !goOn;
        }
        if (quit) break;
        if (o.exitAfterPlates > 0 && platesReceived >= o.exitAfterPlates) {
            lock.unlock();
            say("DONE %d plate result(s) received", platesReceived);
            lock.lock();
            break;
        }
        if (inputEnded && o.exitAfterPlates == 0 && o.timeoutMs == 0) break;  // nothing more to wait for
        auto waitUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        if (o.timeoutMs > 0) {
            auto deadline = start + std::chrono::milliseconds(o.timeoutMs);
            if (std::chrono::steady_clock::now() >= deadline) {
                lock.unlock();
                if (o.exitAfterPlates > 0) {
                    say("TIMEOUT after %d ms with %d of %d plate result(s)", o.timeoutMs, platesReceived, o.exitAfterPlates);
                    status = 4;
                } else {
                    say("DONE %d ms are over", o.timeoutMs);
                }
                lock.lock();
                break;
            }
            if (deadline < waitUntil) waitUntil = deadline;
        }
        stateChanged.wait_until(lock, waitUntil);
    }
    lock.unlock();
    SocketClose();
    say("STOPPED");
    std::fflush(stdout);
    // The input thread may still wait for a line: leave without joining it.
    std::_Exit(status);
}
