// lprgate: one plate result as the gate keeps it. A plain record that the
// hub, the store, the console and the MQTT bridge share; it knows nothing
// of where it is stored.
#ifndef LPRGATE_PASS_RECORD_H
#define LPRGATE_PASS_RECORD_H

#include <cstdint>
#include <string>

// Texts are UTF-8 except plateGbk (the bytes the camera sent).
struct PassRecord {
    int64_t id = 0;
    int64_t timeMs = 0;  // UTC milliseconds, when the result arrived
    std::string camera;
    std::string plate;
    std::string plateGbk;
    int colour = 0;
    int confidence = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
    std::string headText;
    int headCode = 0;
    std::string picturePath;  // the archived JPEG as the library named it (GBK bytes; "" none)
    int64_t pictureSize = 0;
};

#endif
