// lprgate: the service.
#include "gate.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "DURIRera.h"
#include "library/camera_commands.h"
#include "library/cameras.h"
#include "http/console_token.h"
#include "hub/events.h"
#include "system/gate_log.h"
#include "http/http_front.h"
#include "http/http_server.h"
#include "mqtt/mqtt_bridge.h"
#include "store/lane_names.h"
#include "store/pass_intake.h"
#include "store/pass_spool.h"
#include "store/store.h"
#include "system/system.h"
#include "system/worker.h"
#include "common/gbk_text.h"

namespace {

std::atomic<bool> stopAsked{false};

// The spool's space, taken at the start: some 40,000 passes.
const size_t SPOOL_BYTES = size_t(16) << 20;

std::string textOrEmpty(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// The library's callbacks, on its receive thread (or its delivery thread):
// a pass is stored or spooled before onImage returns; the rest is copied
// into the hub's queue.
void DURIRERA_CALLBACK onImage(const char* cameraName, unsigned char* picture, int pictureSize, const char* picturePath,
                               int plateColour, const char* plateText, int confidence, const char* headText,
                               int headCode, int c1, int c2, int c3, int c4) {
    PassRecord p;
    p.timeMs = systemNowMs();
    p.camera = cameraNameToUtf8(cameraName != nullptr ? cameraName : "");
    p.plateGbk = textOrEmpty(plateText);
    p.plate = gbkToUtf8(p.plateGbk);
    p.colour = plateColour;
    p.confidence = confidence;
    p.left = c1;
    p.top = c2;
    p.right = c3;
    p.bottom = c4;
    p.headText = gbkToUtf8(textOrEmpty(headText));
    p.headCode = headCode;
    p.picturePath = textOrEmpty(picturePath);
    p.pictureSize = pictureSize > 0 ? pictureSize : 0;
    intakePass(&p, picture, pictureSize > 0 ? static_cast<size_t>(pictureSize) : 0);
}

void DURIRERA_CALLBACK onState(const char* cameraName, Type0Flags* type0, Type1Flags* type1) {
    GateEvent e;
    e.kind = GATE_EVENT_STATE;
    e.timeMs = systemNowMs();
    e.camera = cameraNameToUtf8(cameraName != nullptr ? cameraName : "");
    if (type0 != nullptr) {
        e.type0[0] = type0->flag0;
        e.type0[1] = type0->flag1;
        e.type0[2] = type0->flag2;
        e.type0[3] = type0->flag3;
    }
    if (type1 != nullptr) {
        e.type1[0] = type1->flag0;
        e.type1[1] = type1->flag1;
    }
    eventsPost(&e, nullptr, 0);
}

void DURIRERA_CALLBACK onWhiteListEnd(const char* cameraName, int progress, int state) {
    GateEvent e;
    e.kind = GATE_EVENT_WHITELIST_END;
    e.timeMs = systemNowMs();
    e.camera = cameraNameToUtf8(cameraName != nullptr ? cameraName : "");
    e.progress = progress;
    e.state = state;
    eventsPost(&e, nullptr, 0);
}

// Why a camera left, in words for the console, the store and the log.
const char* leftReasonText(int code) {
    switch (code) {
    case DURIRERA_LEFT_CLOSED: return "closed by the camera";
    case DURIRERA_LEFT_SILENT: return "silent for 30 s";
    case DURIRERA_LEFT_QUEUE_FULL: return "stopped reading (its output queue was full)";
    case DURIRERA_LEFT_SEND_FAILED: return "a send to it failed";
    case DURIRERA_LEFT_PROTOCOL: return "it broke the link's rules";
    case DURIRERA_LEFT_SOCKET_CLOSE: return "the camera server stopped";
    case DURIRERA_LEFT_DUPLICATE: return "its device ID is held by an earlier camera";
    case DURIRERA_LEFT_NO_ID: return "it has no usable device ID";
    }
    return "left for a reason this gate does not know";
}

const char* refusedText(int code) {
    switch (code) {
    case DURIRERA_REFUSED_VERSION: return "its firmware version is refused";
    case DURIRERA_REFUSED_DUPLICATE: return "its device ID is held by an admitted camera";
    case DURIRERA_REFUSED_TABLE_FULL: return "200 cameras are connected";
    case DURIRERA_REFUSED_NO_ID: return "it sent no usable device ID";
    case DURIRERA_REFUSED_NOT_IN_LINK: return "it takes no part in this link";
    }
    return "refused";
}

// Cameras coming and going, and white-list progress, as the library sees
// them: an admitted event comes before a camera's first pass, a left event
// after its last.
void DURIRERA_CALLBACK onCameraEvent(const char* cameraName, int event, int code, int progress, const char* deviceId,
                                     const char* text) {
    GateEvent e;
    e.timeMs = systemNowMs();
    e.camera = cameraNameToUtf8(cameraName != nullptr ? cameraName : "");
    switch (event) {
    case DURIRERA_EVENT_ADMITTED: e.kind = GATE_EVENT_ONLINE; break;
    case DURIRERA_EVENT_LEFT:
        e.kind = GATE_EVENT_OFFLINE;
        e.reason = code;
        e.reasonText = leftReasonText(code);
        break;
    case DURIRERA_EVENT_WHITELIST:
        // The end (states 3-5) comes through the white-list callback.
        if (code >= 3) return;
        e.kind = GATE_EVENT_WHITELIST_PROGRESS;
        e.progress = progress;
        e.state = code;
        break;
    case DURIRERA_EVENT_REFUSED:
        gateLog("camera %s (device ID %s) refused: %s (%s)", e.camera.c_str(), gbkToUtf8(textOrEmpty(deviceId)).c_str(),
                refusedText(code), gbkToUtf8(textOrEmpty(text)).c_str());
        return;
    default: return;
    }
    if (!eventsPost(&e, nullptr, 0)) gateLog("event queue full: an event of %s is lost", e.camera.c_str());
}

bool makeFolder(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return std::filesystem::is_directory(path, ec);
}

// The library's daily logs (NAME_YYYYMMDD.log in logFolder/Log) of the days
// before the cutoff's day. Only names of that form are touched.
int removeOldDailyLogs(const std::string& logFolder, int64_t cutoffMs) {
    int year, month, day;
    systemLocalDate(cutoffMs, &year, &month, &day);
    long cutoffDay = year * 10000L + month * 100L + day;
    std::error_code ec;
    int removed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(logFolder + "/Log", ec)) {
        std::string name = entry.path().filename().string();
        size_t under = name.rfind('_');
        if (under == std::string::npos || name.size() != under + 13 || name.compare(under + 9, 4, ".log") != 0)
            continue;
        long date = 0;
        bool digits = true;
        for (size_t i = under + 1; i < under + 9; ++i) {
            digits = digits && name[i] >= '0' && name[i] <= '9';
            date = date * 10 + (name[i] - '0');
        }
        if (!digits || date >= cutoffDay || !entry.is_regular_file(ec)) continue;
        if (std::filesystem::remove(entry.path(), ec)) ++removed;
    }
    return removed;
}

// Housekeeping on its own thread: at the start, then hourly, the retention
// (when asked for: passes in batches, pictures, emptied folders, the
// library's daily logs) and the planner's statistics. Cameras are served
// meanwhile; a stop ends it between two batches.
Worker housekeeping;
std::atomic<bool> retentionStop{false};  // a batch's early end: set with housekeeping.stopping

struct Housekeeping {
    Store* store;
    int days;
    std::string pictureRoot, logFolder;
};
Housekeeping housekeepingJob;

void removeExpired(Store* store, int days, const std::string& pictureRoot, const std::string& logFolder) {
    int64_t cutoff = systemNowMs() - static_cast<int64_t>(days) * 86400000;
    RetentionReport report;
    int r = storeRemoveOlderThan(store, cutoff, pictureRoot, &report, &retentionStop);
    if (report.passes > 0 || r < 0)
        gateLog("retention: %lld passes older than %d days removed, %lld pictures, %lld empty folders%s",
                static_cast<long long>(report.passes), days, static_cast<long long>(report.pictures),
                static_cast<long long>(report.folders), r < 0 ? " (stopped: the store is busy or failing)" : "");
    if (retentionStop) return;
    int logs = removeOldDailyLogs(logFolder, cutoff);
    if (logs > 0) gateLog("retention: %d daily logs of the library older than %d days removed", logs, days);
}

void keepHouse(void* job) {
    const Housekeeping* h = static_cast<const Housekeeping*>(job);
    std::unique_lock<std::mutex> lock(housekeeping.lock);
    while (!housekeeping.stopping) {
        lock.unlock();
        if (h->days > 0) removeExpired(h->store, h->days, h->pictureRoot, h->logFolder);
        if (!retentionStop) storeOptimize(h->store);
        lock.lock();
        housekeeping.wake.wait_for(lock, std::chrono::hours(1), [] { return housekeeping.stopping; });
    }
}

void stopHousekeeping() {
    retentionStop = true;
    workerStop(&housekeeping);
}

// What gateRun has started, in the order it starts it. stopGate undoes
// every step up to the one named, last first, so a start that fails half
// way, a stop during the start and a clean stop take the same road back.
enum GateStep {
    GATE_STARTED_NOTHING,
    GATE_STARTED_STORE,    // the store and the spool are open
    GATE_STARTED_BRIDGE,   // the MQTT bridge (when asked for)
    GATE_STARTED_HUB,      // the event hub, the intake, the camera view, the command runner, the housekeeping
    GATE_STARTED_SERVER,   // the library's camera server
    GATE_STARTED_CONSOLE,  // the HTTP console (when asked for)
};

struct GateRun {
    std::string data, archive, logFolder, tokenPath, token;
    Store* store = nullptr;
    PassSpool* spool = nullptr;
};

void stopGate(int started, GateRun* run) {
    if (started >= GATE_STARTED_CONSOLE) httpStop();
    if (started >= GATE_STARTED_SERVER) SocketClose();  // no callback runs after this returns
    if (started >= GATE_STARTED_HUB) {
        stopHousekeeping();
        camerasStop();
        intakeStop();
        eventsStop();
    }
    if (started >= GATE_STARTED_BRIDGE) mqttBridgeStop();
    if (started >= GATE_STARTED_STORE) {
        laneNamesClose();
        spoolClose(run->spool);
        run->spool = nullptr;
        storeClose(run->store);
        run->store = nullptr;
    }
}

// A start that cannot go on: undoes it and says why.
int failStart(int started, GateRun* run, const std::string& text) {
    std::fprintf(stderr, "lprgate: %s\n", text.c_str());
    stopGate(started, run);
    gateLogClose();
    return 1;
}

// A stop asked during the start ends it here, cleanly.
bool stopDuringStart(int started, GateRun* run) {
    systemPollStopSignal(0);
    if (!stopAsked) return false;
    gateLog("stopped while starting");
    stopGate(started, run);
    gateLogClose();
    return true;
}

// The folders, the gate's log, the store, the spool and the lane names.
bool openStore(const GateOptions* o, GateRun* run, std::string* error) {
    run->data = o->dataDir;
    run->archive = run->data + "/pictures";
    run->logFolder = run->data + "/log";
    if (!makeFolder(run->data) || !makeFolder(run->archive) || !makeFolder(run->logFolder) ||
        !makeFolder(run->data + "/whitelist")) {
        *error = "cannot make the data folder " + run->data;
        return false;
    }
    gateLogOpen((run->logFolder + "/lprgate.log").c_str(), static_cast<long>(o->logSizeMb) << 20, o->logFiles,
                systemLogsToJournal());

    run->store = storeOpen((run->data + "/passes.db").c_str(), error);
    if (run->store == nullptr) {
        *error = "the store " + run->data + "/passes.db: " + *error;
        return false;
    }
    run->spool = spoolOpen(run->data + "/passes.spool", SPOOL_BYTES, error);
    if (run->spool == nullptr) return false;
    if (laneNamesLoad(run->store, o->laneNames) != 0)
        gateLog("some lane names of %s could not be kept", o->iniPath.c_str());
    return true;
}

bool loadToken(GateRun* run, std::string* error) {
    run->tokenPath = run->data + "/console-token";
    return consoleTokenLoad(run->tokenPath, &run->token, error);
}

// The library: log and archive in the data folder, callbacks.
void setUpLibrary(const GateOptions* o, const GateRun* run) {
    if (o->logLevel > 0) zezavaEnableSaveLog(1, o->logLevel, 7, run->logFolder.c_str());  // 7: every source
    // The library puts "CaptureImage" right after the folder it is given.
    int archived = zezavaEnableSaveImage(1, (run->archive + "/").c_str());
    if (archived < 0) gateLog("the picture archive %s cannot be used (%d)", run->archive.c_str(), archived);
    zezavaSetCommunicateWay(o->idMode);
    InitZQRecvImageCallbackFun(onImage);
    InitZQQueryDeviceStateCallbackFun(onState);
    InitZQQueryWhiteListProgressCallbackFun(onWhiteListEnd);
    InitZQCameraEventCallbackFun(onCameraEvent);
    // Callbacks on the library's delivery thread, so storing a pass never
    // holds up the cameras' reading, and a camera told "delivered" only once
    // onImage has stored (or spooled) its pass: a kill loses nothing that
    // was acknowledged.
    if (zezavaSetDeliveryThread(1) != 0 || zezavaSetAcknowledgeAfterCallback(1) != 0)
        gateLog("the library's delivery thread cannot be set: passes are acknowledged on arrival");
}

// The hub and what hangs on it: the intake, the camera view, the command
// runner and the housekeeping.
void startHub(const GateOptions* o, GateRun* run) {
    retentionStop = false;
    eventsStart(run->store);
    intakeStart(run->store, run->spool, run->archive);
    camerasForgetAfter(static_cast<int64_t>(o->forgetOfflineS) * 1000);
    camerasStart(run->store);
    cameraCommandsSetup(run->store, run->data.c_str());
    housekeepingJob = Housekeeping{run->store, o->retentionDays, run->archive, run->logFolder};
    workerStart(&housekeeping, keepHouse, &housekeepingJob);
}

bool startServer(const GateOptions* o, std::string* error) {
    // Descriptors for 200 cameras, the store and the console's connections
    // (the console's front keeps its share below the limit).
    long descriptors = frontRaiseDescriptorLimit();
    if (descriptors > 0 && descriptors < 1024)
        gateLog("only %ld descriptors may be open: the console takes few connections", descriptors);
    int started = SocketInit(o->port);
    if (started != 0) {
        *error = "the camera server does not start (SocketInit " + std::to_string(started) + ")";
        return false;
    }
    gateLog("camera server started on %s", o->port > 0 ? std::to_string(o->port).c_str() : "the port of ConfigA.ini");
    return true;
}

bool startConsole(const GateOptions* o, const GateRun* run, std::string* error) {
    HttpSettings http;
    http.address = o->httpAddress;
    http.port = o->httpPort;
    http.token = run->token;
    http.tokenPath = run->tokenPath;
    http.tokenRequired = o->requireToken || !isLoopbackAddress(o->httpAddress);
    http.store = run->store;
    int boundPort = httpStart(&http, error);
    if (boundPort <= 0) {
        *error = "the console does not start: " + *error;
        return false;
    }
    bool v6 = o->httpAddress.find(':') != std::string::npos;
    std::printf("lprgate: console at http://%s%s%s:%d/\n", v6 ? "[" : "", o->httpAddress.c_str(), v6 ? "]" : "",
                boundPort);
    if (http.tokenRequired) std::printf("lprgate: the console asks for the token in %s\n", run->tokenPath.c_str());
    std::fflush(stdout);
    gateLog("console at %s:%d%s", o->httpAddress.c_str(), boundPort, http.tokenRequired ? " (token required)" : "");
    return true;
}

}  // namespace

int gateRun(const GateOptions* o) {
    GateRun run;
    int started = GATE_STARTED_NOTHING;
    std::string error;
    // A failed open closes whatever of the step it had opened.
    if (!openStore(o, &run, &error)) return failStart(GATE_STARTED_STORE, &run, error);
    started = GATE_STARTED_STORE;
    if (stopDuringStart(started, &run)) return 0;
    if (!loadToken(&run, &error)) return failStart(started, &run, error);
    setUpLibrary(o, &run);

    if (!o->mqttHost.empty() && mqttBridgeStart(o, run.store) != 0)
        return failStart(started, &run, "the MQTT bridge does not start (see the log)");
    started = GATE_STARTED_BRIDGE;
    startHub(o, &run);
    started = GATE_STARTED_HUB;
    if (stopDuringStart(started, &run)) return 0;

    if (!startServer(o, &error)) return failStart(started, &run, error);
    started = GATE_STARTED_SERVER;
    if (stopDuringStart(started, &run)) return 0;
    if (!o->httpAddress.empty()) {
        if (!startConsole(o, &run, &error)) return failStart(started, &run, error);
        started = GATE_STARTED_CONSOLE;
    }

    while (!stopAsked) systemPollStopSignal(100);

    gateLog("stopping");
    stopGate(started, &run);
    gateLog("stopped");
    gateLogClose();
    return 0;
}

void gateRequestStop() { stopAsked = true; }
