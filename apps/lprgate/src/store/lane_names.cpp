// lprgate: the lane names.
#include "store/lane_names.h"

#include <mutex>

#include "common/gbk_text.h"
#include "store/store.h"

namespace {

// Keeps lane names in a map that mirrors the store, under one lock. laneNamesLoad fills the map
// and hands over the store pointer, which laneNameSet needs for writing; after laneNamesClose
// lookups find nothing and changes fail. Lookups read the map alone, without touching the store.
std::mutex namesLock;
std::map<std::string, std::string> names;  // camera key -> name
Store* namesStore = nullptr;

bool acceptable(const std::string& name) {
    if (name.size() > LANE_NAME_LIMIT || !isUtf8(name)) return false;
    for (char ch : name) {
        // Without the cast, UTF-8 bytes above 0x7F would be negative where char is signed (0xE4 is
        // -28) and be refused as control characters.
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

int laneNamesLoad(Store* store, const std::map<std::string, std::string>& preset) {
    std::map<std::string, std::string> stored;
    if (storeLaneNames(store, &stored) != 0) return -1;
    {
        // The lock ends with this block because laneNameSet below takes it again, and a std::mutex
        // locked twice by one thread would deadlock.
        std::lock_guard<std::mutex> hold(namesLock);
        namesStore = store;
        names = stored;
    }
    int r = 0;
    for (const auto& p : preset)
        if (!stored.count(p.first) && laneNameSet(p.first, p.second) != LANE_NAME_SET) r = -1;
    return r;
}

void laneNamesClose() {
    std::lock_guard<std::mutex> hold(namesLock);
    namesStore = nullptr;
    names.clear();
}

int laneNameSet(const std::string& camera, const std::string& name) {
    // "ALL" stands for every camera in commands: no lane takes it.
    if (camera.empty() || camera.size() > LANE_NAME_LIMIT || !acceptable(name) || name == "ALL") return LANE_NAME_BAD;
    // Under the lock from the check to the store, so two cameras cannot
    // take one name at once; the store's own lock comes second always.
    std::lock_guard<std::mutex> hold(namesLock);
    // Unnamed cameras do not clash, and a camera may be given its own name again.
    if (!name.empty())
        for (const auto& n : names)
            if (n.second == name && n.first != camera) return LANE_NAME_TAKEN;
    // The store comes first: if it fails, the map still shows the old name.
    if (namesStore == nullptr || storeSetLaneName(namesStore, camera, name) != 0) return LANE_NAME_FAILED;
    if (name.empty()) names.erase(camera);
    else names[camera] = name;
    return LANE_NAME_SET;
}

std::string laneNameOf(const std::string& camera) {
    std::lock_guard<std::mutex> hold(namesLock);
    auto it = names.find(camera);
    return it != names.end() ? it->second : std::string();
}

std::string laneShownAs(const std::string& camera) {
    std::string name = laneNameOf(camera);
    return name.empty() ? camera : name;
}

std::string laneCameraOf(const std::string& name) {
    if (name.empty()) return std::string();
    std::lock_guard<std::mutex> hold(namesLock);
    for (const auto& n : names)
        if (n.second == name) return n.first;
    return std::string();
}

std::map<std::string, std::string> laneNamesAll() {
    std::lock_guard<std::mutex> hold(namesLock);
    return names;
}
