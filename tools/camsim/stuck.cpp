// camsim: the flood of a camera that stopped reading.
#include "camsim/stuck.h"

#include <chrono>

#include "camsim/dialogue.h"

namespace camsim {

bool StuckFlood::sendBatch(Camera& cam, int count) {
    Bytes head;
    putU16(head, 11);  // 000B/0001: the time, answered with a long frame
    putU16(head, 1);
    Bytes burst;
    for (int i = 0; i < count; ++i) {
        Bytes frame = encodeFrame(nextCameraSequence(), 'Y', 1, 0, head);
        burst.insert(burst.end(), frame.begin(), frame.end());
    }
    if (!cam.sendRaw(burst)) {
        dropped_.store(true);
        return false;
    }
    sent_.fetch_add(count);
    return true;
}

int StuckFlood::run(Camera& cam, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!stop_.load() && std::chrono::steady_clock::now() < deadline) {
        if (!sendBatch(cam, batch_.load())) break;
        if (pauseMs_.load() > 0) platSleepMs(pauseMs_.load());
    }
    return sent_.load();
}

}  // namespace camsim
