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
#include "store/store.h"
#include "system/system.h"
#include "system/text.h"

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

void removeExpired(Store* store, int days) {
    if (days <= 0) return;
    int64_t cutoff = systemNowMs() - static_cast<int64_t>(days) * 86400000;
    int removed = storeRemoveOlderThan(store, cutoff);
    if (removed > 0) gateLog("retention: %d passes older than %d days removed", removed, days);
}

}  // namespace

int gateRun(const GateOptions* o) {
    stopAsked = false;
    std::string data = o->dataDir;
    std::string archive = data + "/pictures";
    std::string logFolder = data + "/log";
    if (!makeFolder(data) || !makeFolder(archive) || !makeFolder(logFolder) || !makeFolder(data + "/whitelist")) {
        std::fprintf(stderr, "lprgate: cannot make the data folder %s\n", data.c_str());
        return 1;
    }
    gateLogOpen((logFolder + "/lprgate.log").c_str());

    std::string error;
    Store* store = storeOpen((data + "/passes.db").c_str(), &error);
    if (store == nullptr) {
        std::fprintf(stderr, "lprgate: the store %s/passes.db: %s\n", data.c_str(), error.c_str());
        return 1;
    }
    removeExpired(store, o->retentionDays);
    storeOptimize(store);

    std::string token;
    std::string tokenPath = data + "/console-token";
    if (!consoleTokenLoad(tokenPath, &token, &error)) {
        std::fprintf(stderr, "lprgate: %s\n", error.c_str());
        storeClose(store);
        return 1;
    }

    // The library: log and archive in the data folder, callbacks, server.
    if (o->logLevel > 0) zezavaEnableSaveLog(1, o->logLevel, 7, logFolder.c_str());  // 7: every source
    // The library puts "CaptureImage" right after the folder it is given.
    int archived = zezavaEnableSaveImage(1, (archive + "/").c_str());
    if (archived < 0) gateLog("the picture archive %s cannot be used (%d)", archive.c_str(), archived);
    zezavaSetCommunicateWay(o->idMode);
    InitZQRecvImageCallbackFun(onImage);
    InitZQQueryDeviceStateCallbackFun(onState);
    InitZQQueryWhiteListProgressCallbackFun(onWhiteListEnd);

    if (!o->mqttHost.empty() && mqttBridgeStart(o, store) != 0) {
        std::fprintf(stderr, "lprgate: the MQTT bridge does not start (see the log)\n");
        storeClose(store);
        return 1;
    }
    eventsStart(store);
    camerasStart(store);
    cameraCommandsSetup(store, data.c_str());

    int started = SocketInit(o->port);
    if (started != 0) {
        std::fprintf(stderr, "lprgate: the camera server does not start (SocketInit %d)\n", started);
        camerasStop();
        eventsStop();
        mqttBridgeStop();
        storeClose(store);
        return 1;
    }
    gateLog("camera server started on %s", o->port > 0 ? std::to_string(o->port).c_str() : "the port of ConfigA.ini");

    HttpSettings http;
    http.address = o->httpAddress;
    http.port = o->httpPort;
    http.token = token;
    http.tokenPath = tokenPath;
    http.tokenRequired = o->requireToken || !isLoopbackAddress(o->httpAddress);
    http.store = store;
    if (!o->httpAddress.empty()) {
        int boundPort = httpStart(&http, &error);
        if (boundPort <= 0) {
            std::fprintf(stderr, "lprgate: the console does not start: %s\n", error.c_str());
            SocketClose();
            camerasStop();
            eventsStop();
            mqttBridgeStop();
            storeClose(store);
            return 1;
        }
        bool v6 = o->httpAddress.find(':') != std::string::npos;
        std::printf("lprgate: console at http://%s%s%s:%d/\n", v6 ? "[" : "", o->httpAddress.c_str(), v6 ? "]" : "",
                    boundPort);
        if (http.tokenRequired) std::printf("lprgate: the console asks for the token in %s\n", tokenPath.c_str());
        std::fflush(stdout);
        gateLog("console at %s:%d%s", o->httpAddress.c_str(), boundPort, http.tokenRequired ? " (token required)" : "");
    }

    auto lastRetention = std::chrono::steady_clock::now();
    while (!stopAsked) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (o->retentionDays > 0 && std::chrono::steady_clock::now() - lastRetention > std::chrono::hours(1)) {
            removeExpired(store, o->retentionDays);
            storeOptimize(store);
            lastRetention = std::chrono::steady_clock::now();
        }
    }

    gateLog("stopping");
    httpStop();
    SocketClose();
    camerasStop();
    eventsStop();
    mqttBridgeStop();
    storeClose(store);
    gateLog("stopped");
    gateLogClose();
    return 0;
}

void gateRequestStop() { stopAsked = true; }
