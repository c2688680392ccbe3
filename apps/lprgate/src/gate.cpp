// lprgate: the service.
#include "gate.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "DURIRera.h"
#include "library/camera_commands.h"
#include "library/cameras.h"
#include "http/console_token.h"
#include "hub/events.h"
#include "system/gate_log.h"
#include "http/http_server.h"
#include "mqtt/mqtt_bridge.h"
#include "store/lane_names.h"
#include "store/store.h"
#include "system/system.h"
#include "common/gbk_text.h"

namespace {

std::atomic<bool> stopAsked{false};

std::string textOrEmpty(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// The library's callbacks, on its receive thread: copy and return.
void DURIRERA_CALLBACK onImage(const char* cameraName, unsigned char* picture, int pictureSize,
                               const char* picturePath, int plateColour, const char* plateText, int confidence,
                               const char* headText, int headCode, int c1, int c2, int c3, int c4) {
    camerasNoteActive(cameraName);
    GateEvent e;
    e.kind = GATE_EVENT_PASS;
    e.timeMs = systemNowMs();
    e.camera = cameraNameToUtf8(cameraName != nullptr ? cameraName : "");
    PassRecord& p = e.pass;
    p.timeMs = e.timeMs;
    p.camera = e.camera;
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
    if (!eventsPost(&e, picture, pictureSize > 0 ? static_cast<size_t>(pictureSize) : 0))
        gateLog("event queue full: a pass of %s is not stored", e.camera.c_str());
}

void DURIRERA_CALLBACK onState(const char* cameraName, Type0Flags* type0, Type1Flags* type1) {
    camerasNoteActive(cameraName);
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

void removeExpired(Store* store, const std::string& logFolder, int days) {
    if (days <= 0) return;
    int64_t cutoff = systemNowMs() - static_cast<int64_t>(days) * 86400000;
    int removed = storeRemoveOlderThan(store, cutoff);
    if (removed > 0) gateLog("retention: %d passes older than %d days removed", removed, days);
    int logs = removeOldDailyLogs(logFolder, cutoff);
    if (logs > 0) gateLog("retention: %d daily logs of the library older than %d days removed", logs, days);
}

// What gateRun has started, in the order it starts it. stopGate undoes
// every step up to the one named, last first, so a start that fails half
// way and a clean stop take the same road back.
enum GateStep {
    GATE_STARTED_NOTHING,
    GATE_STARTED_STORE,    // the store is open
    GATE_STARTED_BRIDGE,   // the MQTT bridge (when asked for)
    GATE_STARTED_HUB,      // the event hub, the camera watcher, the command runner
    GATE_STARTED_SERVER,   // the library's camera server
    GATE_STARTED_CONSOLE,  // the HTTP console (when asked for)
};

struct GateRun {
    std::string data, archive, logFolder, tokenPath, token;
    Store* store = nullptr;
};

void stopGate(int started, GateRun* run) {
    if (started >= GATE_STARTED_CONSOLE) httpStop();
    if (started >= GATE_STARTED_SERVER) SocketClose();
    if (started >= GATE_STARTED_HUB) {
        camerasStop();
        eventsStop();
    }
    if (started >= GATE_STARTED_BRIDGE) mqttBridgeStop();
    if (started >= GATE_STARTED_STORE) {
        laneNamesClose();
        storeClose(run->store);
        run->store = nullptr;
    }
}

// The folders, the gate's log, the store (with retention) and the token.
bool openStore(const GateOptions* o, GateRun* run) {
    run->data = o->dataDir;
    run->archive = run->data + "/pictures";
    run->logFolder = run->data + "/log";
    if (!makeFolder(run->data) || !makeFolder(run->archive) || !makeFolder(run->logFolder) ||
        !makeFolder(run->data + "/whitelist")) {
        std::fprintf(stderr, "lprgate: cannot make the data folder %s\n", run->data.c_str());
        return false;
    }
    gateLogOpen((run->logFolder + "/lprgate.log").c_str(), static_cast<long>(o->logSizeMb) << 20, o->logFiles,
                systemLogsToJournal());

    std::string error;
    run->store = storeOpen((run->data + "/passes.db").c_str(), &error);
    if (run->store == nullptr) {
        std::fprintf(stderr, "lprgate: the store %s/passes.db: %s\n", run->data.c_str(), error.c_str());
        return false;
    }
    removeExpired(run->store, run->logFolder, o->retentionDays);
    storeOptimize(run->store);
    if (laneNamesLoad(run->store, o->laneNames) != 0) gateLog("some lane names of %s could not be kept", o->iniPath.c_str());
    return true;
}

bool loadToken(GateRun* run) {
    std::string error;
    run->tokenPath = run->data + "/console-token";
    if (consoleTokenLoad(run->tokenPath, &run->token, &error)) return true;
    std::fprintf(stderr, "lprgate: %s\n", error.c_str());
    return false;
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
}

bool startServer(const GateOptions* o) {
    int started = SocketInit(o->port);
    if (started != 0) {
        std::fprintf(stderr, "lprgate: the camera server does not start (SocketInit %d)\n", started);
        return false;
    }
    gateLog("camera server started on %s", o->port > 0 ? std::to_string(o->port).c_str() : "the port of ConfigA.ini");
    return true;
}

bool startConsole(const GateOptions* o, const GateRun* run) {
    HttpSettings http;
    http.address = o->httpAddress;
    http.port = o->httpPort;
    http.token = run->token;
    http.tokenPath = run->tokenPath;
    http.tokenRequired = o->requireToken || !isLoopbackAddress(o->httpAddress);
    http.store = run->store;
    std::string error;
    int boundPort = httpStart(&http, &error);
    if (boundPort <= 0) {
        std::fprintf(stderr, "lprgate: the console does not start: %s\n", error.c_str());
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

// Until asked to stop; the retention runs hourly.
void serve(const GateOptions* o, Store* store, const std::string& logFolder) {
    auto lastRetention = std::chrono::steady_clock::now();
    while (!stopAsked) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (o->retentionDays > 0 && std::chrono::steady_clock::now() - lastRetention > std::chrono::hours(1)) {
            removeExpired(store, logFolder, o->retentionDays);
            storeOptimize(store);
            lastRetention = std::chrono::steady_clock::now();
        }
    }
}

}  // namespace

int gateRun(const GateOptions* o) {
    stopAsked = false;
    GateRun run;
    int started = GATE_STARTED_NOTHING;
    if (!openStore(o, &run)) return 1;
    started = GATE_STARTED_STORE;
    if (!loadToken(&run)) {
        stopGate(started, &run);
        return 1;
    }
    setUpLibrary(o, &run);

    if (!o->mqttHost.empty() && mqttBridgeStart(o, run.store) != 0) {
        std::fprintf(stderr, "lprgate: the MQTT bridge does not start (see the log)\n");
        stopGate(started, &run);
        return 1;
    }
    started = GATE_STARTED_BRIDGE;
    eventsStart(run.store);
    camerasStart(run.store);
    cameraCommandsSetup(run.store, run.data.c_str());
    started = GATE_STARTED_HUB;

    if (!startServer(o)) {
        stopGate(started, &run);
        return 1;
    }
    started = GATE_STARTED_SERVER;
    if (!o->httpAddress.empty()) {
        if (!startConsole(o, &run)) {
            stopGate(started, &run);
            return 1;
        }
        started = GATE_STARTED_CONSOLE;
    }

    serve(o, run.store, run.logFolder);

    gateLog("stopping");
    stopGate(started, &run);
    gateLog("stopped");
    gateLogClose();
    return 0;
}

void gateRequestStop() { stopAsked = true; }
