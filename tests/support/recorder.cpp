/*
 * Stands in for the application: its callbacks copy what the library delivers into shared lists,
 * which tests read back as copies. One mutex guards the lists, as callbacks and test code may run
 * on different threads. Each callback first runs an optional hook, with which a test can delay the
 * callback or act inside it.
 */
#include "support/recorder.h"

#include <mutex>

namespace testing_support {

// The callbacks read these hooks without the lock, so set or clear them only while no callback can
// run.
std::function<void(const char*)> duringPlate;
std::function<void(const char*)> duringState;
std::function<void(const char*)> duringWhiteListEnd;

namespace {
std::mutex recordMutex;
std::vector<PlateDelivery> plates;
std::vector<StateReport> states;
std::vector<WhiteListEndReport> whiteListEnds;
}  // namespace

void DURIRERA_CALLBACK recordPlate(const char* camera, unsigned char* picture, int size, const char* path, int colour,
                                   const char* plate, int confidence, const char* headText, int headCode, int c1,
                                   int c2, int c3, int c4) {
    PlateDelivery d;
    // Taken before the hook runs, so a slow hook does not count towards the measured arrival time.
    d.at = std::chrono::steady_clock::now();
    d.camera = camera;
    d.nullPicture = picture == nullptr;
    // The bytes are copied so that the record does not depend on the caller's buffer. A null
    // picture and an empty one both leave this empty; nullPicture tells them apart.
    if (picture != nullptr && size > 0) d.picture.assign(picture, picture + size);
    d.size = size;
    d.path = path;
    d.colour = colour;
    d.plate = plate;
    d.confidence = confidence;
    d.headText = headText;
    d.headCode = headCode;
    d.coordinates[0] = c1;
    d.coordinates[1] = c2;
    d.coordinates[2] = c3;
    d.coordinates[3] = c4;
    // Called before the lock is taken, so a hook may block or read the records without deadlock.
    // The delivery shows up in the list only after the hook returns.
    if (duringPlate) duringPlate(camera);
    std::lock_guard<std::mutex> lock(recordMutex);
    plates.push_back(d);
}

void DURIRERA_CALLBACK recordState(const char* name, Type0Flags* type0, Type1Flags* type1) {
    if (duringState) duringState(name);
    std::lock_guard<std::mutex> lock(recordMutex);
    states.push_back(StateReport{name, *type0, *type1});
}

void DURIRERA_CALLBACK recordWhiteListEnd(const char* name, int progress, int state) {
    if (duringWhiteListEnd) duringWhiteListEnd(name);
    std::lock_guard<std::mutex> lock(recordMutex);
    whiteListEnds.push_back(WhiteListEndReport{name, progress, state});
}

void registerRecorder() {
    InitZQRecvImageCallbackFun(recordPlate);
    InitZQQueryDeviceStateCallbackFun(recordState);
    InitZQQueryWhiteListProgressCallbackFun(recordWhiteListEnd);
}

std::vector<PlateDelivery> recordedPlates() {
    std::lock_guard<std::mutex> lock(recordMutex);
    return plates;
}

size_t recordedPlateCount() {
    std::lock_guard<std::mutex> lock(recordMutex);
    return plates.size();
}

std::vector<StateReport> recordedStates() {
    std::lock_guard<std::mutex> lock(recordMutex);
    return states;
}

std::vector<StateReport> takeRecordedStates() {
    std::lock_guard<std::mutex> lock(recordMutex);
    std::vector<StateReport> r;
    // Swapping under the lock empties the list in the same step, so a report arriving meanwhile
    // lands in this batch or the next, never in both or neither.
    r.swap(states);
    return r;
}

std::vector<WhiteListEndReport> recordedWhiteListEnds() {
    std::lock_guard<std::mutex> lock(recordMutex);
    return whiteListEnds;
}

void clearRecorder() {
    std::lock_guard<std::mutex> lock(recordMutex);
    plates.clear();
    states.clear();
    whiteListEnds.clear();
    duringPlate = nullptr;
    duringState = nullptr;
    duringWhiteListEnd = nullptr;
}

}  // namespace testing_support
