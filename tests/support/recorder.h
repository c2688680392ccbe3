// What the application's callbacks received. The library keeps one callback
// of each kind, so one recorder serves every test: register its callbacks,
// read back copies of what they recorded. LibraryTest empties it (and drops
// the hooks) before and after each test.
#ifndef DURIRERA_TEST_RECORDER_H
#define DURIRERA_TEST_RECORDER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DURIRera.h"

namespace testing_support {

struct PlateDelivery {
    std::string camera;
    bool nullPicture = false;
    std::vector<uint8_t> picture;
    int size = 0;
    std::string path;
    int colour = 0;
    std::string plate;
    int confidence = 0;
    std::string headText;
    int headCode = 0;
    int coordinates[4] = {0, 0, 0, 0};
    std::chrono::steady_clock::time_point at;  // when the callback ran
};

struct StateReport {
    std::string name;
    Type0Flags type0;
    Type1Flags type1;
};

struct WhiteListEndReport {
    std::string name;
    int progress;
    int state;
};

void DURIRERA_CALLBACK recordPlate(const char* camera, unsigned char* picture, int size, const char* path, int colour,
                                   const char* plate, int confidence, const char* headText, int headCode, int c1,
                                   int c2, int c3, int c4);
void DURIRERA_CALLBACK recordState(const char* name, Type0Flags* type0, Type1Flags* type1);
void DURIRERA_CALLBACK recordWhiteListEnd(const char* name, int progress, int state);
// Registers all three.
void registerRecorder();

// Run inside the callback, on the receive thread, before the record is
// kept (set them before the camera sends what calls them).
extern std::function<void(const char* camera)> duringPlate;
extern std::function<void(const char* camera)> duringState;
extern std::function<void(const char* camera)> duringWhiteListEnd;

std::vector<PlateDelivery> recordedPlates();
size_t recordedPlateCount();
std::vector<StateReport> recordedStates();
// The reports so far, and the recorder holds none afterwards.
std::vector<StateReport> takeRecordedStates();
std::vector<WhiteListEndReport> recordedWhiteListEnds();
// Forgets every record and drops the hooks.
void clearRecorder();

}  // namespace testing_support

#endif
