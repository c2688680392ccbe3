// lprgate: what the gate knows of each camera: kept in step with the
// library's camera events (admitted, left with its reason, white-list
// progress) as the hub hands them on.
#ifndef LPRGATE_CAMERAS_H
#define LPRGATE_CAMERAS_H

#include <cstdint>
#include <string>
#include <vector>

#include "pass_record.h"

struct Store;

struct CameraView {
    std::string name;  // UTF-8
    bool online = false;
    int64_t changedMs = 0;       // last online/offline change
    int leftReason = 0;          // why it went offline (DURIRERA_LEFT_*, 0 not known)
    std::string leftReasonText;  // the same in words (UTF-8)
    bool hasPass = false;
    PassRecord lastPass;
    int whitelistProgress = 0;  // percent
    int whitelistState = 0;     // the library's transfer state 0-5
    bool hasState = false;      // a signal-and-state report came in
    unsigned char type0[4] = {0, 0, 0, 0};
    unsigned char type1[2] = {0, 0};
};

// Subscribes to the hub (which must run).
void camerasStart(Store* store);
void camerasStop();

// Views of cameras offline for longer than ms are dropped (0: kept).
void camerasForgetAfter(int64_t ms);

// Every camera seen since the start (and not forgotten), in name order.
std::vector<CameraView> camerasList();
// false when the camera was never seen.
bool camerasFind(const std::string& name, CameraView* out);
// Library names (GBK) and the gate's (UTF-8).
std::string cameraNameToUtf8(const char* gbk);
std::string cameraNameToGbk(const std::string& utf8);

#endif
