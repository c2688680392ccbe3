// lprgate: the pass intake and its keeper.
#include "store/pass_intake.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "hub/events.h"
#include "system/gate_log.h"
#include "system/system.h"
#include "system/worker.h"

namespace {

enum { KEEPER_PERIOD_MS = 1000 };
// Pictures kept in memory until they can be written; past this a picture
// is given up (its row says it has none).
const size_t PICTURE_WAIT_LIMIT = size_t(64) << 20;

struct WaitingPicture {
    int64_t receipt = 0;
    int64_t id = 0;  // 0 while its pass is in the spool
    std::string path;
    std::vector<unsigned char> bytes;
};

// The keeper's thread; its lock guards what follows.
Worker keeper;
bool running = false;
bool wakeAsked = false;
Store* store = nullptr;
PassSpool* spool = nullptr;
std::string pictureRoot;
std::deque<WaitingPicture> pictures;
size_t pictureBytes = 0;
long long lost = 0;
std::atomic<bool> failing{false};  // the last write failed (logged once per change)

// A place of the gate's own for a picture the library could not archive:
// named by the day and the receipt only, never by what a camera sent.
std::string keptPicturePath(int64_t timeMs, int64_t receipt) {
    std::time_t t = static_cast<std::time_t>(timeMs / 1000);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char name[96];
    std::snprintf(name, sizeof name, "/kept/%04d%02d%02d/%016llx.jpg", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  static_cast<unsigned long long>(receipt));
    return pictureRoot + name;
}

int64_t newReceipt() {
    unsigned char r[8];
    int64_t v = 0;
    if (systemRandomBytes(r, sizeof r))
        for (unsigned char b : r) v = (v << 8) | b;
    v &= INT64_MAX;
    return v != 0 ? v : systemNowMs();
}

// The archive's copy is whole when it has at least the picture's bytes (a
// longer file is never ours to overwrite).
bool archived(const std::string& path, size_t size) {
    std::error_code ec;
    uintmax_t n = std::filesystem::file_size(path, ec);
    return !ec && n >= size;
}

// Writes the picture beside its place and renames it there, so the path
// never names a short file.
bool writePicture(const std::string& path, const unsigned char* bytes, size_t size) {
    std::error_code ec;
    std::filesystem::path target(path);
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
    std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
        if (!out.flush()) {
            out.close();
            std::filesystem::remove(part, ec);
            return false;
        }
    }
    std::filesystem::rename(part, target, ec);
    if (ec) std::filesystem::remove(part, ec);
    return !ec;
}

void noteHealth(bool ok) {
    if (failing.exchange(!ok) == !ok) return;
    if (ok) gateLog("the store takes writes again");
    else gateLog("%s; passes wait in the spool", storeFailure(store).c_str());
}

void post(const PassRecord& pass, const unsigned char* picture, size_t size) {
    GateEvent e;
    e.kind = GATE_EVENT_PASS;
    e.timeMs = pass.timeMs;
    e.camera = pass.camera;
    e.pass = pass;
    if (!eventsPost(&e, picture, size))
        gateLog("event queue full: pass %lld of %s is stored but not shown or published now",
                static_cast<long long>(pass.id), pass.camera.c_str());
}

// Moves what waits in the spool into the store, oldest first.
void drain() {
    std::vector<SpooledPass> waiting = spoolWaiting(spool);
    size_t taken = 0;
    for (SpooledPass& s : waiting) {
        int64_t id = storeInsertPass(store, &s.pass, s.receipt);
        if (id <= 0) break;
        s.pass.id = id;
        taken += 1;
        {
            std::lock_guard<std::mutex> hold(keeper.lock);
            for (WaitingPicture& w : pictures)
                if (w.receipt == s.receipt) w.id = id;
        }
        post(s.pass, nullptr, 0);
    }
    if (taken > 0) {
        spoolTaken(spool, taken);
        gateLog("%zu spooled passes stored", taken);
    }
    if (!waiting.empty()) noteHealth(taken == waiting.size());
}

void writeWaitingPictures() {
    std::deque<WaitingPicture> todo;
    {
        std::lock_guard<std::mutex> hold(keeper.lock);
        todo.swap(pictures);
        pictureBytes = 0;
    }
    std::deque<WaitingPicture> left;
    for (WaitingPicture& w : todo) {
        bool done = w.id > 0 && writePicture(w.path, w.bytes.data(), w.bytes.size()) &&
                    storeSetPicture(store, w.id, w.path) == 0;
        if (done) gateLog("the picture of pass %lld is archived now", static_cast<long long>(w.id));
        else left.push_back(std::move(w));
    }
    std::lock_guard<std::mutex> hold(keeper.lock);
    for (WaitingPicture& w : left) {
        pictureBytes += w.bytes.size();
        pictures.push_front(std::move(w));  // before any that came meanwhile
    }
}

void keep(void*) {
    std::unique_lock<std::mutex> hold(keeper.lock);
    while (!keeper.stopping) {
        keeper.wake.wait_for(hold, std::chrono::milliseconds(KEEPER_PERIOD_MS),
                             [] { return keeper.stopping || wakeAsked; });
        wakeAsked = false;
        hold.unlock();
        drain();
        writeWaitingPictures();
        hold.lock();
    }
}

}  // namespace

void intakeStart(Store* s, PassSpool* sp, const std::string& pictureFolder) {
    size_t waiting = spoolCount(sp);
    {
        std::lock_guard<std::mutex> hold(keeper.lock);
        if (running) return;
        store = s;
        spool = sp;
        pictureRoot = pictureFolder;
        lost = 0;
        failing = false;
        running = true;
        wakeAsked = waiting > 0;
    }
    if (waiting > 0) gateLog("%zu passes wait in the spool from the last run", waiting);
    workerStart(&keeper, keep, nullptr);
}

void intakeStop() {
    {
        std::lock_guard<std::mutex> hold(keeper.lock);
        if (!running) return;
        running = false;
    }
    workerStop(&keeper);
    drain();
    std::lock_guard<std::mutex> hold(keeper.lock);
    if (!pictures.empty()) gateLog("%zu pictures could not be archived", pictures.size());
    pictures.clear();
    pictureBytes = 0;
    store = nullptr;
    spool = nullptr;
}

void intakePass(PassRecord* pass, const unsigned char* picture, size_t pictureSize) {
    int64_t receipt = newReceipt();
    // A row never names a picture the archive does not hold.
    bool waitsForPicture = false;
    if (pass->picturePath.empty() && picture != nullptr && pictureSize > 0 && !pictureRoot.empty())
        pass->picturePath = keptPicturePath(pass->timeMs, receipt);
    if (!pass->picturePath.empty() && !archived(pass->picturePath, pictureSize)) {
        if (picture == nullptr || pictureSize == 0 || !writePicture(pass->picturePath, picture, pictureSize)) {
            std::lock_guard<std::mutex> hold(keeper.lock);
            waitsForPicture = picture != nullptr && pictureSize > 0 && pictureBytes + pictureSize <= PICTURE_WAIT_LIMIT;
            if (waitsForPicture) {
                WaitingPicture w;
                w.receipt = receipt;
                w.path = pass->picturePath;
                w.bytes.assign(picture, picture + pictureSize);
                pictureBytes += pictureSize;
                pictures.push_back(std::move(w));
            }
        }
        if (!archived(pass->picturePath, pictureSize)) {
            if (!waitsForPicture) gateLog("the picture of a pass of %s cannot be archived", pass->camera.c_str());
            pass->picturePath.clear();
        }
    }
    bool spooledBefore = spool != nullptr && spoolCount(spool) > 0;
    // While older passes wait in the spool, new ones join them there, so
    // the store keeps the cameras' order.
    int64_t id = spooledBefore ? -1 : storeInsertPass(store, pass);
    if (id > 0) {
        pass->id = id;
        if (waitsForPicture) {
            std::lock_guard<std::mutex> hold(keeper.lock);
            for (WaitingPicture& w : pictures)
                if (w.receipt == receipt) w.id = id;
        }
        if (failing) noteHealth(true);
        post(*pass, picture, pictureSize);
        return;
    }
    if (!spooledBefore) noteHealth(false);
    SpooledPass s;
    s.receipt = receipt;
    s.pass = *pass;
    if (spool != nullptr && spoolAppend(spool, s)) {
        std::lock_guard<std::mutex> hold(keeper.lock);
        wakeAsked = true;
        keeper.wake.notify_one();
        return;
    }
    std::lock_guard<std::mutex> hold(keeper.lock);
    lost += 1;
    gateLog("a pass of %s is lost: the store fails and the spool is full", pass->camera.c_str());
}

IntakeHealth intakeHealth() {
    IntakeHealth h;
    Store* s;
    PassSpool* sp;
    {
        std::lock_guard<std::mutex> hold(keeper.lock);
        s = store;
        sp = spool;
        h.picturesWaiting = pictures.size();
        h.lost = lost;
    }
    if (s != nullptr) h.storeFailure = storeFailure(s);
    if (sp != nullptr) h.spooled = spoolCount(sp);
    return h;
}
