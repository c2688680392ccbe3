// A connected loopback socket pair for tests that drive the link code on a
// table slot without a running server: `server` is the library's end (an
// accepted, non-blocking socket, as a camera's would be), `client` the
// camera's end (blocking).
#ifndef DURIRERA_TEST_LOOPBACK_PAIR_H
#define DURIRERA_TEST_LOOPBACK_PAIR_H

#include <cstdint>
#include <vector>

#include "camsim/camsim.h"
#include "platform/platform.h"

namespace testing_support {

class LoopbackPair {
  public:
    LoopbackPair() = default;
    ~LoopbackPair() { close(); }
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;

    // Connects from clientIp (127.0.0.0/8) to 127.0.0.1. False on failure.
    bool open(const char* clientIp = "127.0.0.2");
    void close();

    // Reads from the client end until `count` frames have arrived (or
    // timeoutMs pass); frames already read are kept between calls.
    std::vector<camsim::Frame> readFrames(size_t count, int timeoutMs);

    PlatSocket server = 0;
    PlatSocket client = 0;

  private:
    bool open_ = false;
    std::vector<camsim::Frame> frames_;
    camsim::Bytes carry_;
};

}  // namespace testing_support

#endif
