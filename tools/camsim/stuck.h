// camsim: a camera that stopped reading its socket but whose requests still
// arrive (a hung firmware, a half-broken link). Its TCP window closes, so
// every answer the server owes it piles up on the server's side.
//
//   cam.stopReading(4096);
//   camsim::StuckFlood flood;
//   flood.setPace(8, 20);       // 8 requests every 20 ms (0: back to back)
//   flood.run(cam, 20000);      // time requests until the server drops it
//   flood.dropped()             // true: a send failed (the server closed)
#ifndef CAMSIM_STUCK_H
#define CAMSIM_STUCK_H

#include <atomic>
#include <cstdint>

#include "camsim/camsim.h"

namespace camsim {

class StuckFlood {
  public:
    // Sends count 'Y' time requests (each answered with a long frame) in one
    // write; false when the connection failed (dropped() is then true).
    bool sendBatch(Camera& cam, int count);
    // Sends batches as setPace says until a send fails, stop() is called,
    // or timeoutMs pass. Returns the number of requests sent in all.
    int run(Camera& cam, int timeoutMs);
    // From any thread, also while run goes on: batch requests, then a pause.
    void setPace(int batch, int pauseMs) {
        batch_.store(batch > 0 ? batch : 1);
        pauseMs_.store(pauseMs > 0 ? pauseMs : 0);
    }
    // From any thread: run returns after its current batch.
    void stop() { stop_.store(true); }
    bool dropped() const { return dropped_.load(); }
    int sent() const { return sent_.load(); }

  private:
    std::atomic<int> batch_{32};
    std::atomic<int> pauseMs_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> dropped_{false};
    std::atomic<int> sent_{0};
};

}  // namespace camsim

#endif
