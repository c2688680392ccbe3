// lprgate: camera views, kept in step with the hub's events.
#include "library/cameras.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

#include "hub/events.h"
#include "store/store.h"
#include "system/system.h"
#include "common/gbk_text.h"

namespace {

std::mutex viewLock;
std::map<std::string, CameraView> views;

std::mutex runLock;
bool running = false;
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

}  // namespace

std::string cameraNameToUtf8(const char* gbk) { return gbkToUtf8(gbk); }
std::string cameraNameToGbk(const std::string& utf8) { return utf8ToGbk(utf8); }

void camerasForgetAfter(int64_t ms) { forgetAfterMs = ms; }

void camerasStart(Store* store) {
    std::lock_guard<std::mutex> hold(runLock);
    if (running) return;
    cameraStore = store;
    subscription = eventsSubscribe(onEvent, nullptr);
    running = true;
}

void camerasStop() {
    {
        std::lock_guard<std::mutex> hold(runLock);
        if (!running) return;
        running = false;
    }
    eventsUnsubscribe(subscription);
    subscription = -1;
    std::lock_guard<std::mutex> hold(viewLock);
    views.clear();
}

std::vector<CameraView> camerasList() {
    std::lock_guard<std::mutex> hold(viewLock);
    forgetOldViews(systemNowMs());
    std::vector<CameraView> out;
    out.reserve(views.size());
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
