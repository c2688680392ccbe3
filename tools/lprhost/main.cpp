// lprhost: a demo host program for the DURIRera library.
//
// It does what a parking application does: starts the server, switches on
// the log and the picture archive, registers the callbacks and prints what
// they deliver (cameras that come, are refused and go, with the reason, as
// it happens), and turns typed commands into calls of the exports.
//
//   lprhost --port 9000 --dir out          (then type "help")
//   lprhost --port 9000 --dir out --exit-after-plates 3 --timeout-ms 20000 </dev/null
//   lprhost --port 9000 --dir out --service   (no standard input; until SIGTERM or Ctrl-C)
//   lprhost csv-check list.csv             (checks a white list; no server)
//   lprhost --port 9000 --quiet-library    (the library's own console lines off)
//
// Only the public header is used, as an application would use it.
#include "DURIRera.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config_port.h"
#include "csv_check.h"
#include "results.h"
#include "text.h"

namespace {

#ifdef _WIN32
// Runs the server from one main loop that shares a small state with two other sources of events.
// The library's thread enters through the callbacks, which print at once and count plates;
// readInput queues typed lines from its own thread; a signal only sets a flag. main registers the
// callbacks, calls SocketInit, then loops: it runs queued lines through runCommand and checks the
// stop flag, plate count, end of input and time-out. stateMutex covers changes to the shared state
// and is released around printing and library calls, while printMutex keeps output lines whole.
const char separator = '\\';
#else
const char separator = '/';
#endif

// Callbacks and the main loop print from different threads; this lock keeps their lines from
// mixing. It is separate from stateMutex, so printing does not hold up the queue.
std::mutex printMutex;
// Held whenever platesReceived, typedLines or inputEnded changes. Do not hold it across say or a
// library call: onPlate needs it on the library's thread.
std::mutex stateMutex;
// Notified after a plate, a typed line and the end of input, but not by the signal handler, which
// is why the main loop also wakes on a timer.
std::condition_variable stateChanged;
int platesReceived = 0;
// A queue: readInput appends at the back and the main loop takes from the front, so commands run
// in the order typed.
std::vector<std::string> typedLines;
// Set once standard input is exhausted. With --service no reader runs, so it stays false.
bool inputEnded = false;
volatile std::sig_atomic_t stopRequested = 0;

// A signal handler may not lock a mutex or notify a condition variable, so it only stores into a
// volatile sig_atomic_t that the main loop polls.
extern "C" void onStopSignal(int) { stopRequested = 1; }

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
    // Cuts a longer message to 4095 characters plus the terminator instead of writing past the
    // buffer.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The milliseconds within the current second: a count ending in 12345 gives 345.
    int ms =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    // The variant that fills the caller's struct is needed because several threads may be in say
    // at once; plain localtime shares one static result.
    localtime_r(&seconds, &local);
#endif
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min, local.tm_sec, ms);
    // Taken only after formatting, so the lock covers just the write.
    std::lock_guard<std::mutex> lock(printMutex);
    terminalWrite(std::string(stamp) + text + "\n");
}

// Turns null into an empty text, so callbacks can pass on pointers unchecked. Callers use c_str()
// on the returned temporary, which lives until the end of the whole say call; do not store that
// pointer.
std::string show(const char* gbk) { return gbkToTerminal(gbk != nullptr ? gbk : ""); }

const char* colourName(int code) {
    static const char* const names[] = {"白", "黑", "蓝", "黄", "绿"};
    // Codes count from 1 and the table from 0: code 3 takes names[2]. Other codes give an empty
    // name, printed as "()".
    return code >= 1 && code <= 5 ? names[code - 1] : "";
}

// Returns -1 when the file cannot be opened, which onPlate reports as not written; an empty file
// gives 0 and so still counts as written.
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
        show(camera).c_str(), show(plate).c_str(), colour, show(colourName(colour)).c_str(), confidence, c1, c2, c3, c4,
        pictureSize, picture != nullptr ? "" : " (not kept)", show(headText).c_str(), headCode);
    // A null or empty path means there is no archive file to report. Otherwise the size is read
    // back from disk, so the line shows what was really stored at this moment.
    if (path != nullptr && path[0] != '\0') {
        long onDisk = fileSize(path);
        if (onDisk >= 0) say("ARCHIVED %s (%ld bytes on disk)", show(path).c_str(), onDisk);
        else say("ARCHIVED %s (not written)", show(path).c_str());
    }
    // Locked only after the printing and file access above, to keep the main loop's wait short.
    // The notification lets --exit-after-plates take effect at once rather than at the next timed
    // wake-up.
    std::lock_guard<std::mutex> lock(stateMutex);
    platesReceived += 1;
    stateChanged.notify_all();
}

void DURIRERA_CALLBACK onState(const char* camera, Type0Flags* t0, Type1Flags* t1) {
    // Both structs are read below, so a call lacking either one is dropped without a line.
    if (t0 == nullptr || t1 == nullptr) return;
    say("STATE camera %s type0 flags %u %u %u %u type1 flags %u %u", show(camera).c_str(), t0->flag0, t0->flag1,
        t0->flag2, t0->flag3, t1->flag0, t1->flag1);
}

void DURIRERA_CALLBACK onWhiteList(const char* camera, int progress, int state) {
    static const char* const states[] = {"idle", "started", "sending", "ended by the camera", "complete", "failed"};
    say("WHITELIST camera %s progress %d%% state %d (%s)", show(camera).c_str(), progress, state,
        state >= 0 && state <= 5 ? states[state] : "?");
}

const char* stateName(int state) {
    static const char* const states[] = {"idle or being set up", "started",  "sending",
                                         "ended by the camera",  "complete", "failed"};
    // The range test guards the table: only 0 to 5 index it, and other numbers, negative ones
    // included, print as "?".
    return state >= 0 && state <= 5 ? states[state] : "?";
}

const char* refusalReason(int code) {
    switch (code) {
    case DURIRERA_REFUSED_VERSION: return "firmware too old for the version gate";
    case DURIRERA_REFUSED_DUPLICATE: return "its name is held by a camera already connected";
    case DURIRERA_REFUSED_TABLE_FULL: return "200 cameras are connected";
    case DURIRERA_REFUSED_NO_ID: return "no usable device ID under device-ID addressing";
    case DURIRERA_REFUSED_NOT_IN_LINK: return "its capability report says it does not take part in this link";
    default: return "?";
    }
}

const char* leavingReason(int code) {
    switch (code) {
    case DURIRERA_LEFT_CLOSED: return "closed by the camera";
    case DURIRERA_LEFT_SILENT: return "silent for 30 s";
    case DURIRERA_LEFT_QUEUE_FULL: return "it stopped reading until its output queue was full";
    case DURIRERA_LEFT_SEND_FAILED: return "a send to it failed";
    case DURIRERA_LEFT_PROTOCOL: return "refused by the handshake after its admission";
    case DURIRERA_LEFT_SOCKET_CLOSE: return "SocketClose";
    case DURIRERA_LEFT_DUPLICATE: return "its device ID is held by an earlier camera";
    default: return "?";
    }
}

// Cameras as they come, are refused and go, and white-list progress: each
// line printed on the library's thread when it happens.
void DURIRERA_CALLBACK onCameraEvent(const char* camera, int event, int code, int progress, const char* deviceId,
                                     const char* text) {
    // The event decides how the other arguments are read: code is a refusal reason, a leaving
    // reason or an upload state, and text is the firmware on admission but quoted detail on
    // refusal. Events not listed are ignored.
    switch (event) {
    case DURIRERA_EVENT_ADMITTED:
        say("CONNECTED camera %s (admitted) device ID \"%s\" firmware \"%s\"", show(camera).c_str(),
            show(deviceId).c_str(), show(text).c_str());
        break;
    case DURIRERA_EVENT_REFUSED:
        say("REFUSED camera %s: %s (\"%s\")", show(camera).c_str(), refusalReason(code), show(text).c_str());
        break;
    case DURIRERA_EVENT_LEFT: say("DISCONNECTED camera %s: %s", show(camera).c_str(), leavingReason(code)); break;
    case DURIRERA_EVENT_WHITELIST:
        say("PROGRESS camera %s progress %d%% state %d (%s)", show(camera).c_str(), progress, code, stateName(code));
        break;
    default: break;
    }
}

// ---- typed commands ---------------------------------------------------------
// One result line: the call as typed, its result and what that means.
void report(const char* exportName, const std::string& arguments, int result) {
    // resultMeaning gets the export's name along with the number. The arguments serve only for
    // display; the call itself has already been made by the caller.
    say("CMD %s(%s) = %d (%s)", exportName, arguments.c_str(), result, resultMeaning(exportName, result).c_str());
}

const char* const helpText =
    "commands: list | open KEY | close KEY | capture KEY|ALL | led KEY TEXT | say KEY TEXT |\n"
    "          whitelist KEY|ALL FILE | csv-check FILE | status KEY | progress KEY|ALL |\n"
    "          version KEY | help | quit\n"
    "          (KEY is the camera's IP text, or its device ID with --way 2)";

// The names of the admitted cameras.
std::vector<std::string> admittedCameras() {
    // One buffer for each of the 200 cameras that refusalReason gives as the full table. The
    // pointers collected below stay valid only while storage is not resized.
    std::vector<std::vector<char>> storage(200, std::vector<char>(DURIRERA_CAMERA_NAME_SIZE));
    std::vector<char*> buffers;
    buffers.reserve(storage.size());
    for (auto& b : storage) buffers.push_back(b.data());
    int n = getZQCAMinfo(buffers.data(), static_cast<int>(buffers.size()));
    std::vector<std::string> names;
    // A negative result must not reach the cast, where it would become a huge size; it then also
    // skips the loop, and the caller sees an empty list.
    names.reserve(n > 0 ? static_cast<size_t>(n) : 0);
    for (int i = 0; i < n; ++i) names.emplace_back(buffers[static_cast<size_t>(i)]);
    return names;
}

void listCameras() {
    std::vector<std::string> names = admittedCameras();
    say("CMD getZQCAMinfo = %d admitted camera(s)", static_cast<int>(names.size()));
    for (const std::string& name : names) {
        char version[DURIRERA_VERSION_TEXT_SIZE] = {0};
        int r = zezavaGetVersion(name.c_str(), version);
        // A camera can leave between the listing and this query, so a failed query prints "?" and
        // the list goes on.
        say("CAMERA %s version %s", show(name.c_str()).c_str(), r == 0 ? show(version).c_str() : "?");
    }
}

// One progress line for a camera; false when its upload is over.
bool reportProgress(const std::string& camera) {
    int progress = 0, state = 0;
    int r = zezavaQueryWhiteListProgress(camera.c_str(), &progress, &state);
    // On failure progress and state are not used; the result's meaning is printed instead.
    if (r != 0) {
        say("PROGRESS camera %s: %d (%s)", show(camera.c_str()).c_str(), r,
            resultMeaning("zezavaQueryWhiteListProgress", r).c_str());
        return false;
    }
    say("PROGRESS camera %s progress %d%% state %d (%s)", show(camera.c_str()).c_str(), progress, state,
        stateName(state));
    // Relies on the order of the states: those numbered below DURIRERA_WHITELIST_ENDED count as
    // still running.
    return state < DURIRERA_WHITELIST_ENDED;
}

// csv-check FILE: the library's check and the file's encoding; 0 the file
// converts, 1 it does not, 2 it cannot be read.
int checkCsvFile(const std::string& path) {
    // Binary mode keeps the bytes and their count as they are on disk; text mode on Windows would
    // change line ends. Opening the file here first is what separates code 2 from code 1.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        say("CSV %s: cannot be read", path.c_str());
        return 2;
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    say("CSV %s: %zu bytes", path.c_str(), bytes.str().size());
    // Starts empty because describeCsvCheck takes an empty message as the sign to use its own
    // wording.
    char message[256] = "";
    int r = zezavaCheckWhiteList(path.c_str(), message, sizeof message);
    say("CSV zezavaCheckWhiteList = %d (%s)", r, resultMeaning("zezavaCheckWhiteList", r).c_str());
    std::vector<std::string> lines;
    // The library opens the path itself; the bytes read here serve only the size line and the
    // encoding test.
    bool good = describeCsvCheck(r, message, csvEncodingOf(bytes.str()), &lines);
    for (const std::string& line : lines) say("CSV %s", show(line.c_str()).c_str());
    return good ? 0 : 1;
}

// Runs one command line; false for quit.
bool runCommand(const std::string& line) {
    // Splits the line into verb, key and remaining text. "  led K1  HI there " gives a = 2 and b =
    // 5, so verb is "led" and rest, once trimmed, "K1  HI there"; its first space is at 2, so key
    // is "K1" and text "HI there".
    size_t a = line.find_first_not_of(" \t\r");
    // A blank line is no command and no reason to quit.
    if (a == std::string::npos) return true;
    size_t b = line.find_first_of(" \t", a);
    std::string verb = line.substr(a, b == std::string::npos ? std::string::npos : b - a);
    std::string rest = b == std::string::npos ? ""
                                              : line.substr(line.find_first_not_of(" \t", b) == std::string::npos
                                                                ? line.size()
                                                                : line.find_first_not_of(" \t", b));
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ')) rest.pop_back();
    size_t space = rest.find(' ');
    // Without a space the position is npos and substr takes the whole rest as the key.
    std::string key = rest.substr(0, space);
    std::string text = space == std::string::npos ? ""
                                                  : rest.substr(rest.find_first_not_of(' ', space) == std::string::npos
                                                                    ? rest.size()
                                                                    : rest.find_first_not_of(' ', space));
    // quit, help and list are handled before the test for an empty key because they take none.
    if (verb == "quit" || verb == "exit") return false;
    if (verb == "help") {
        say("%s", helpText);
    } else if (verb == "list") {
        listCameras();
    } else if (key.empty()) {
        // Reached by any other verb standing alone, even an unknown one; the unknown-command line
        // needs a word after the verb.
        say("CMD %s needs a camera key (type help)", verb.c_str());
    } else if (verb == "open") {
        report("zezavaOpen", key, zezavaOpen(key.c_str()));
    } else if (verb == "close") {
        report("zezavaClose", key, zezavaClose(key.c_str()));
    } else if (verb == "capture") {
        // ALL goes to the library as typed; the host does not expand it here.
        report("CaptureImage", key, CaptureImage(key.c_str()));
    } else if (verb == "led") {
        std::string gbk = terminalToGbk(text);
        // "HI" becomes "HI;", while "HI;" and an empty text stay as they are. Looking at the last
        // byte alone is sound in GBK, whose second bytes start at 0x40, above ';'.
        if (!gbk.empty() && gbk.back() != ';') gbk += ';';  // a free text ends in ';'
        report("zezavaLedShow_ZF1", key + ", \"" + gbkToTerminal(gbk) + "\"",
               zezavaLedShow_ZF1(key.c_str(), gbk.c_str()));
    } else if (verb == "say") {
        std::string gbk = terminalToGbk(text);
        report("zqBroadcastContent", key + ", 0, \"" + gbkToTerminal(gbk) + "\"",
               zqBroadcastContent(key.c_str(), 0, gbk.c_str()));
    } else if (verb == "whitelist") {
        // The file is everything after the key, so its name may contain spaces.
        report("zezavaImportWhiteList", key + ", " + text, zezavaImportWhiteList(key.c_str(), text.c_str()));
    } else if (verb == "csv-check") {
        // Uses rest rather than key, since this command has no camera and the file name may
        // contain spaces. The returned code matters only for the command-line form.
        checkCsvFile(rest);
    } else if (verb == "status") {
        report("zezavaQueryStatus", key, zezavaQueryStatus(key.c_str()));
    } else if (verb == "progress") {
        if (key == "ALL") {
            // Here the host itself expands ALL, with one query and one line per admitted camera.
            std::vector<std::string> cameras = admittedCameras();
            if (cameras.empty()) say("PROGRESS no admitted camera");
            for (const std::string& camera : cameras) reportProgress(camera);
        } else {
            reportProgress(key);
        }
    } else if (verb == "version") {
        char version[DURIRERA_VERSION_TEXT_SIZE] = {0};
        int r = zezavaGetVersion(key.c_str(), version);
        report("zezavaGetVersion", key, r);
        if (r == 0) say("VERSION camera %s firmware \"%s\"", show(key.c_str()).c_str(), show(version).c_str());
    } else {
        say("CMD unknown command %s (type help)", verb.c_str());
    }
    return true;
}

void readInput() {
    std::string line;
    while (std::getline(std::cin, line)) {
        // The lock lasts for one pass of the loop and is gone before getline blocks again; held
        // across the read, it would stop the main loop and onPlate until the next line.
        std::lock_guard<std::mutex> lock(stateMutex);
        typedLines.push_back(line);
        stateChanged.notify_all();
    }
    std::lock_guard<std::mutex> lock(stateMutex);
    // Set after the last line was queued. The main loop empties the queue before it looks at this
    // flag, so piped commands all get their turn before the end of input counts.
    inputEnded = true;
    stateChanged.notify_all();
}

// Zero in port, exitAfterPlates and timeoutMs means not given. parse accepts only values from 1 up
// for these three, so a typed value cannot be mistaken for the default.
struct Options {
    int port = 0;  // 0: "server:port" of ./ConfigA.ini
    std::string dir;
    int logLevel = 5;
    int way = 1;
    int exitAfterPlates = 0;
    int timeoutMs = 0;
    bool archive = true;
    bool service = false;
    bool quietLibrary = false;
};

const char* const usageText =
    "usage: lprhost [--port N] [--dir DIR] [--log-level 0-7] [--way 1|2] [--no-archive]\n"
    "               [--service] [--quiet-library] [--exit-after-plates N] [--timeout-ms N]\n"
    "       lprhost csv-check FILE\n"
    "  --port N     listen on N (default: server:port of ./ConfigA.ini)\n"
    "  --dir DIR    log into DIR/Log, archive pictures below DIR (default: path:logpath and\n"
    "               path:imgpath of ./ConfigA.ini, else beside the program)\n"
    "  --log-level  the log's threshold: 1 FATAL .. 5 DEBUG (default), 6 TRACE and 7 ALL add frames\n"
    "  --way 2      name cameras by device ID instead of IP text\n"
    "  --service    read no commands; run until SIGTERM or Ctrl-C\n"
    "  --quiet-library  the library writes nothing to standard output (its console lines)\n"
    "  csv-check    check a white-list CSV as an upload converts it (the first faulty row) and\n"
    "               its encoding, then exit\n"
    "typed commands (without --service): type help\n"
    "exit code: 0 success, 1 the server could not start (or csv-check found faults), 2 usage,\n"
    "3 the port is taken, 4 the time-out came before the plate results\n";

// Returns the exit code for usage errors, so callers can print and leave in one return statement.
// The text goes to standard error, while --help prints to standard output.
int usage(const char* problem) {
    std::fprintf(stderr, "lprhost: %s\n%s", problem, usageText);
    return 2;
}

bool number(const char* text, int low, int high, int* out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    // Rejects a text without digits, trailing characters as in "80x", and values out of range. A
    // number too large for long is clamped by strtol to its limit and so fails the range test too.
    // On failure *out is untouched.
    if (end == text || *end != '\0' || v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

// 0 to go on, -1 when --help was answered, else the exit code of a usage error.
int parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--no-archive") {
            o->archive = false;
            continue;
        }
        if (arg == "--service") {
            o->service = true;
            continue;
        }
        if (arg == "--quiet-library") {
            o->quietLibrary = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::printf("lprhost: demo host program of the DURIRera library (%s)\n%s", zezavaGetSDKVersion(),
                        usageText);
            // Negative so that main can tell it from 0, which means go on, and turn it into exit
            // code 0.
            return -1;
        }
        // Names the options that take a value. Checking this before looking for the value makes an
        // unknown last option report as unknown, not as lacking a value.
        bool known = arg == "--port" || arg == "--dir" || arg == "--log-level" || arg == "--way" ||
                     arg == "--exit-after-plates" || arg == "--timeout-ms";
        if (!known) return usage(("unknown option " + arg).c_str());
        if (i + 1 >= argc) return usage(("missing value for " + arg).c_str());
        // Moves i past the value, so the loop does not read it as an option.
        const char* v = argv[++i];
        bool ok = true;
        // The chain's last branch stores into timeoutMs without testing the name. An option added
        // to the known list therefore needs its own branch here, or its value lands there. The
        // upper limit for the time-out, 86400000 ms, is 24 hours.
        if (arg == "--port") ok = number(v, 1, 65535, &o->port);
        else if (arg == "--dir") o->dir = v;
        else if (arg == "--log-level") ok = number(v, 0, 7, &o->logLevel);
        else if (arg == "--way") ok = number(v, 1, 2, &o->way);
        else if (arg == "--exit-after-plates") ok = number(v, 1, 1000000, &o->exitAfterPlates);
        else ok = number(v, 1, 86400000, &o->timeoutMs);
        if (!ok) return usage(("bad value for " + arg + ": " + v).c_str());
    }
    return 0;
}

// Why SocketInit failed, in words the operator can act on.
void explainStartFailure(int port, bool fromConfig, int result) {
    if (result == DURIRERA_E_INIT_CONFIG) {
        // Reads ConfigA.ini again to learn which step failed, as the library's result gives only
        // the general cause.
        say("FAILED %s", configPortProblem(readConfigPort()).c_str());
    } else if (result == DURIRERA_E_INIT_BIND) {
        say("FAILED port %d is already in use%s", port,
            port < 1024 ? " (or needs privileges: choose a port from 1024 up, below 32768)" : "");
    } else {
        say("FAILED %s", resultMeaning("SocketInit", result).c_str());
    }
    // Tells the operator where a port they did not type came from. It is left out for a
    // configuration error, which the first branch has already explained.
    if (fromConfig && result != DURIRERA_E_INIT_CONFIG)
        say("FAILED (the port came from ConfigA.ini in %s)", workingFolder().c_str());
}

void switchOnLogAndArchive(const Options& o) {
    if (!o.dir.empty()) {
        std::error_code ignored;
        // The error_code form does not throw. A folder that cannot be made is not reported here;
        // the results of the calls below are printed instead.
        std::filesystem::create_directories(o.dir, ignored);
    }
    // Null stands for no --dir and leaves the choice of place to the library.
    const char* folder = o.dir.empty() ? nullptr : o.dir.c_str();
    int r = zezavaEnableSaveLog(1, o.logLevel, 7, folder);
    static const char* const logWhere[] = {"off", "beside the program", "in the given folder",
                                           "in path:logpath of ConfigA.ini"};
    // Results 0 to 3 say where the log goes and index the table; other values are worded by
    // resultMeaning.
    say("LOG zezavaEnableSaveLog(1, %d, 7, %s) = %d (%s)", o.logLevel, folder ? folder : "null", r,
        r >= 0 && r <= 3 ? logWhere[r] : resultMeaning("zezavaEnableSaveLog", r).c_str());
    if (!o.archive) return;
    // The archive root is used as a prefix: it ends with a separator.
    std::string root = o.dir;
    // "out" gets a separator and "out/" is left alone, on Windows too, where both slashes count.
    // An empty root must stay empty, since it is passed as null below.
    if (!root.empty() && root.back() != separator && root.back() != '/') root += separator;
    r = zezavaEnableSaveImage(1, root.empty() ? nullptr : root.c_str());
    static const char* const imageWhere[] = {"off", "beside the program", "the given folder",
                                             "path:imgpath of ConfigA.ini"};
    say("ARCHIVE zezavaEnableSaveImage(1, %s) = %d (%s)", root.empty() ? "null" : root.c_str(), r,
        r >= 0 && r <= 3 ? imageWhere[r] : resultMeaning("zezavaEnableSaveImage", r).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // Handled before parse, which would reject the word as an unknown option, and before any call
    // that sets up the server.
    if (argc >= 2 && std::string(argv[1]) == "csv-check") {
        if (argc != 3) return usage("csv-check takes one FILE");
        return checkCsvFile(argv[2]);
    }
    Options o;
    // parse gives 0 to go on, -1 after --help, which exits with 0, and 2 for a usage error, which
    // is passed through.
    if (int r = parse(argc, argv, &o)) return r < 0 ? 0 : r;
    say("lprhost using %s", zezavaGetSDKVersion());
    if (o.way != 1) say("CMD zezavaSetCommunicateWay(%d) = %d", o.way, zezavaSetCommunicateWay(o.way));
    // Done before the log, archive and server calls, so that the setting already holds when they
    // run.
    if (o.quietLibrary) say("CMD zezavaEnableConsoleOutput(0) = %d", zezavaEnableConsoleOutput(0));
    switchOnLogAndArchive(o);
    // Callbacks are registered before SocketInit because a camera may connect as soon as the
    // server listens, and its first events would otherwise be missed.
    InitZQCameraEventCallbackFun(onCameraEvent);
    InitZQRecvImageCallbackFun(onPlate);
    InitZQQueryDeviceStateCallbackFun(onState);
    InitZQQueryWhiteListProgressCallbackFun(onWhiteList);

    bool fromConfig = o.port <= 0;
    int port = o.port;
    if (fromConfig) {
        // This reading only serves the messages. If it fails the start is still tried, and the
        // library's own result decides.
        ConfigPort c = readConfigPort();
        if (c.status == CONFIG_PORT_OK) {
            port = c.port;
            say("CONFIG port %d taken from ConfigA.ini in %s (server:port = \"%s\")", port, workingFolder().c_str(),
                c.value.c_str());
        }
    }
    // Passes the option, not the port found above: 0 makes the library read ConfigA.ini itself.
    int r = SocketInit(o.port);
    if (r != 0) {
        say("SocketInit(%d) = %d: the server did not start", o.port, r);
        explainStartFailure(port, fromConfig, r);
        return r == DURIRERA_E_INIT_BIND ? 3 : 1;
    }
    if (port > 0) say("READY listening on port %d (cameras connect to this port)", port);
    else say("READY listening on the port of ConfigA.ini (server:port)");

    // Installed once the server runs; from here on a signal ends the loop and leads to SocketClose
    // instead of killing the process.
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    if (!o.service) std::thread(readInput).detach();  // blocked reads end with the process
    // The time-out counts from here, after the start succeeded. The steady clock does not jump
    // when the system time is changed.
    auto start = std::chrono::steady_clock::now();
    int status = 0;
    // Held throughout the loop except around printing, library calls and the wait itself.
    std::unique_lock<std::mutex> lock(stateMutex);
    bool quit = false;
    while (!quit) {
        while (!quit && !typedLines.empty()) {
            // Copied and removed while locked, because readInput may append during the command and
            // move the vector's contents.
            std::string line = typedLines.front();
            typedLines.erase(typedLines.begin());
            lock.unlock();
            bool goOn = runCommand(line);
            lock.lock();
            // After quit the lines still queued are not run.
            quit = !goOn;
        }
        if (quit) break;
        if (stopRequested) {
            lock.unlock();
            say("SIGNAL stopping");
            // Every way out of the loop must hold the lock, because the unlock after the loop
            // throws if it is not owned.
            lock.lock();
            break;
        }
        // Checked before the time-out, so a count reached just as time runs out still ends with
        // code 0.
        if (o.exitAfterPlates > 0 && platesReceived >= o.exitAfterPlates) {
            lock.unlock();
            say("DONE %d plate result(s) received", platesReceived);
            lock.lock();
            break;
        }
        bool waiting = o.service || o.exitAfterPlates > 0 || o.timeoutMs > 0;
        // With input from /dev/null and --exit-after-plates 3 the input ends at once, yet the loop
        // must go on; without such a condition the end of input ends the program.
        if (inputEnded && !waiting) break;  // nothing more to wait for
        // The longest sleep, and so about the longest delay before a signal is noticed, as the
        // handler cannot wake the wait.
        auto waitUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        if (o.timeoutMs > 0) {
            auto deadline = start + std::chrono::milliseconds(o.timeoutMs);
            if (std::chrono::steady_clock::now() >= deadline) {
                lock.unlock();
                if (o.exitAfterPlates > 0) {
                    say("TIMEOUT after %d ms with %d of %d plate result(s)", o.timeoutMs, platesReceived,
                        o.exitAfterPlates);
                    // Only a time-out that cuts short a wanted number of plates is a failure; with
                    // --timeout-ms alone it is the planned end and the code stays 0.
                    status = 4;
                } else {
                    say("DONE %d ms are over", o.timeoutMs);
                }
                lock.lock();
                break;
            }
            // Shortens the last sleep to the deadline: with 250 ms and no other events the waits
            // end near 100, 200 and 250, not 300.
            if (deadline < waitUntil) waitUntil = deadline;
        }
        // Gives up the lock while sleeping, which lets callbacks and the reader in. A wake-up
        // without cause does no harm, since each pass checks every condition afresh.
        stateChanged.wait_until(lock, waitUntil);
    }
    // Released before SocketClose, since a callback still running on the library's thread may need
    // the lock to finish.
    lock.unlock();
    SocketClose();
    say("STOPPED");
    // _Exit below need not flush standard streams, so buffered output must be written out here.
    std::fflush(stdout);
    // The input thread may still wait for a line: leave without joining it.
    std::_Exit(status);
}
