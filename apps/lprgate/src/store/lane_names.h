// lprgate: the operator's lane names (camera key -> name), kept in the
// store and in memory for every reader (tiles, history, exports, MQTT).
// Any thread may call these.
#ifndef LPRGATE_LANE_NAMES_H
#define LPRGATE_LANE_NAMES_H

#include <map>
#include <string>

struct Store;

// Reads the names of the store; then each of preset (lprgate.ini's
// [lanes]) that the store does not name yet is named and kept. 0 or -1.
int laneNamesLoad(Store* store, const std::map<std::string, std::string>& preset);
void laneNamesClose();

enum { LANE_NAME_LIMIT = 64 };  // bytes of UTF-8

enum {
    LANE_NAME_SET = 0,
    LANE_NAME_BAD = -1,     // longer than LANE_NAME_LIMIT, not UTF-8, or a control character
    LANE_NAME_TAKEN = -2,   // another camera has this name
    LANE_NAME_FAILED = -3,  // the store could not keep it
};
// Names the camera (an empty name removes its name).
int laneNameSet(const std::string& camera, const std::string& name);

// The camera's name, or "" when it has none.
std::string laneNameOf(const std::string& camera);
// What to show for the camera: its lane name, or its key when unnamed.
std::string laneShownAs(const std::string& camera);
// The camera a lane name stands for, or "" when no lane has this name.
std::string laneCameraOf(const std::string& name);
std::map<std::string, std::string> laneNamesAll();

#endif
