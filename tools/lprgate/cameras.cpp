// lprgate: camera views and the watcher.
#include "cameras.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "DURIRera.h"
#include "events.h"
#include "system.h"
#include "text.h"

namespace {

enum { NAME_SIZE = 16, MAX_CAMERAS = 1024 };

std::mutex viewLock;
std::map<std::string, CameraView> views;
std::set<std::string> following;  // white-list transfers being followed (UTF-8 names)

// The cameras taken as online, with the look (poll number) that added them:
// a look drops only those that were there before it began, so a camera a
// callback added during the look is not dropped by it.
std::mutex onlineLock;
std::map<std::string, uint64_t> onlineNow;
uint64_t lookNumber = 0;

std::mutex runLock;
std::condition_variable runChanged;
bool running = false;
std::thread watcher;
int subscription = -1;
Store* cameraStore = nullptr;
std::atomic<int64_t> forgetAfterMs{0};

// Views of cameras offline for longer than forgetAfterMs go (under viewLock):
// a gate that saw many one-time names keeps only the recent ones.
void forgetOldViews(int64_t nowMs) {
    int64_t after = forgetAfterMs;
    if (after <= 0) return;
    for (auto it = views.begin(); it != views.end();)
        it = !it->second.online && it->second.changedMs > 0 && nowMs - it->second.changedMs > after ? views.erase(it)
                                                                                                     : std::next(it);
}

// Keeps the views in step with the events, in the hub's order.
void onEvent(const GateEvent* e, void*) {
    if (e->kind == GATE_EVENT_COMMAND) return;
    // A camera known from an earlier run shows its last pass again. The
    // store is read before viewLock is taken, so the console's readers of
    // the views never wait on the database; only this hub thread writes
    // the views, so nothing changes hasPass in between.
    PassRecord earlier;
    bool hasEarlier = false;
    if (e->kind == GATE_EVENT_ONLINE && cameraStore != nullptr) {
        bool known;
        {
            std::lock_guard<std::mutex> hold(viewLock);
            auto it = views.find(e->camera);
            known = it != views.end() && it->second.hasPass;
        }
        if (!known) hasEarlier = storeLastPass(cameraStore, e->camera.c_str(), &earlier) == 1;
    }
    std::lock_guard<std::mutex> hold(viewLock);
    forgetOldViews(e->timeMs);
    CameraView& v = views[e->camera];
    v.name = e->camera;
    switch (e->kind) {
    case GATE_EVENT_PASS:
        v.hasPass = true;
        v.lastPass = e->pass;
        break;
    case GATE_EVENT_ONLINE:
    case GATE_EVENT_OFFLINE:
        v.online = e->kind == GATE_EVENT_ONLINE;
        v.changedMs = e->timeMs;
        v.leftReason = v.online ? 0 : e->reason;
        v.leftReasonText = v.online ? std::string() : e->reasonText;
        if (v.online && !v.hasPass && hasEarlier) {
            v.hasPass = true;
            v.lastPass = earlier;
        }
        break;
    case GATE_EVENT_STATE:
        v.hasState = true;
        std::copy(e->type0, e->type0 + 4, v.type0);
        std::copy(e->type1, e->type1 + 2, v.type1);
        break;
    case GATE_EVENT_WHITELIST_PROGRESS:
    case GATE_EVENT_WHITELIST_END:
        v.whitelistProgress = e->progress;
        v.whitelistState = e->state;
        break;
    default: break;
    }
}

void post(GateEventKind kind, const std::string& name, int progress = 0, int state = 0) {
    GateEvent e;
    e.kind = kind;
    e.camera = name;
    e.timeMs = systemNowMs();
    e.progress = progress;
    e.state = state;
    eventsPost(&e, nullptr, 0);
}

// The admitted cameras now, as UTF-8 name -> GBK name.
std::map<std::string, std::string> admittedCameras() {
    static char storage[MAX_CAMERAS][NAME_SIZE];
    static char* buffers[MAX_CAMERAS];
    for (int i = 0; i < MAX_CAMERAS; ++i) buffers[i] = storage[i];
    std::map<std::string, std::string> out;
    int n = getZQCAMinfo(buffers, MAX_CAMERAS);
    for (int i = 0; i < n; ++i) {
        std::string gbk(storage[i], ::strnlen(storage[i], NAME_SIZE));
        if (!gbk.empty()) out[cameraNameToUtf8(gbk.c_str())] = gbk;
    }
    return out;
}

void watch(int pollMs) {
    std::map<std::string, std::string> gbkNames;  // UTF-8 -> GBK of the admitted cameras
    std::map<std::string, std::pair<int, int>> lastProgress;
    std::unique_lock<std::mutex> lock(runLock);
    while (running) {
        lock.unlock();
        uint64_t look;
        {
            std::lock_guard<std::mutex> hold(onlineLock);
            look = ++lookNumber;
        }
        gbkNames = admittedCameras();
        {
            std::lock_guard<std::mutex> hold(onlineLock);
            for (auto& c : gbkNames) {
                if (onlineNow.emplace(c.first, look).second) post(GATE_EVENT_ONLINE, c.first);
            }
            for (auto it = onlineNow.begin(); it != onlineNow.end();) {
                if (!gbkNames.count(it->first) && it->second < look) {
                    post(GATE_EVENT_OFFLINE, it->first);
                    it = onlineNow.erase(it);
                } else {
                    ++it;
                }
            }
        }
        const std::map<std::string, std::string>& known = gbkNames;

        std::set<std::string> follow;
        {
            std::lock_guard<std::mutex> hold(viewLock);
            follow = following;
        }
        for (const std::string& name : follow) {
            int progress = 0, state = 0;
            auto it = known.find(name);
            bool ended = it == known.end() ||
                         zezavaQueryWhiteListProgress(it->second.c_str(), &progress, &state) != 0 || state >= 3;
            // The end itself comes through the library's callback.
            if (!ended && lastProgress[name] != std::make_pair(progress, state)) {
                lastProgress[name] = {progress, state};
                post(GATE_EVENT_WHITELIST_PROGRESS, name, progress, state);
            }
            if (ended) {
                lastProgress.erase(name);
                std::lock_guard<std::mutex> hold(viewLock);
                following.erase(name);
            }
        }
        lock.lock();
        runChanged.wait_for(lock, std::chrono::milliseconds(pollMs), [] { return !running; });
    }
}

}  // namespace

void camerasNoteActive(const char* gbkName) {
    std::string name = cameraNameToUtf8(gbkName != nullptr ? gbkName : "");
    std::lock_guard<std::mutex> hold(onlineLock);
    if (onlineNow.emplace(name, lookNumber).second) post(GATE_EVENT_ONLINE, name);
}

std::string cameraNameToUtf8(const char* gbk) { return gbkToUtf8(gbk); }
std::string cameraNameToGbk(const std::string& utf8) { return utf8ToGbk(utf8); }

void camerasForgetAfter(int64_t ms) { forgetAfterMs = ms; }

void camerasStart(Store* store, int pollMs) {
    std::lock_guard<std::mutex> hold(runLock);
    if (running) return;
    cameraStore = store;
    subscription = eventsSubscribe(onEvent, nullptr);
    running = true;
    watcher = std::thread(watch, pollMs);
}

void camerasStop() {
    {
        std::lock_guard<std::mutex> hold(runLock);
        if (!running) return;
        running = false;
    }
    runChanged.notify_all();
    watcher.join();
    eventsUnsubscribe(subscription);
    subscription = -1;
    std::lock_guard<std::mutex> hold(viewLock);
    views.clear();
    following.clear();
    std::lock_guard<std::mutex> holdOnline(onlineLock);
    onlineNow.clear();
}

std::vector<CameraView> camerasList() {
    std::lock_guard<std::mutex> hold(viewLock);
    forgetOldViews(systemNowMs());
    std::vector<CameraView> out;
    for (auto& v : views) out.push_back(v.second);
    return out;
}

bool camerasFind(const std::string& name, CameraView* out) {
    std::lock_guard<std::mutex> hold(viewLock);
    auto it = views.find(name);
    if (it == views.end()) return false;
    *out = it->second;
    return true;
}

void camerasFollowWhiteList(const std::string& name) {
    std::lock_guard<std::mutex> hold(viewLock);
    if (name == "ALL") {
        for (auto& v : views)
            if (v.second.online) following.insert(v.first);
    } else {
        following.insert(name);
    }
}
