/*
 * Builds a connected socket pair on one thread by listening on a free port, connecting to it and
 * accepting, then cuts what the client end receives into frames. Network start and stop stay
 * balanced: each failure after the start stops it again, and so does closing an open pair.
 */
#include "support/loopback_pair.h"

namespace testing_support {

bool LoopbackPair::open(const char* clientIp) {
    close();
    if (platNetStart() != PLAT_OK) return false;
    PlatSocket listener;
    int stage = 0;
    if (platListen(0, 1, &listener, &stage) != PLAT_OK) {
        platNetStop();
        return false;
    }
    uint16_t port = static_cast<uint16_t>(platLocalPort(listener));
    // Connecting before accepting does not deadlock, since the system completes the connection in
    // the listener's backlog.
    bool ok = platConnect(clientIp, "127.0.0.1", port, &client) == PLAT_OK;
    if (ok) {
        PlatPollEntry entry = {listener, 0, 0};
        char ip[16];
        uint32_t peerPort = 0;
        ok = platPoll(&entry, 1, 5000) > 0 && platAccept(listener, &server, ip, &peerPort) == PLAT_OK;
        if (!ok) platCloseSocket(client);
    }
    platCloseSocket(listener);
    if (!ok) {
        platNetStop();
        return false;
    }
    open_ = true;
    frames_.clear();
    carry_.clear();
    return true;
}

void LoopbackPair::close() {
    // Lets the destructor follow an explicit close without closing the sockets twice.
    if (!open_) return;
    platCloseSocket(client);
    platCloseSocket(server);
    platNetStop();
    open_ = false;
}

// The count includes frames from earlier calls: after waiting for 2, ask for 3 to get the next
// one. The result can hold more than count, or fewer on time-out or a closed connection.
std::vector<camsim::Frame> LoopbackPair::readFrames(size_t count, int timeoutMs) {
    int64_t deadline = platMonotonicMs() + timeoutMs;
    uint8_t buffer[16384];
    while (frames_.size() < count) {
        int64_t left = deadline - platMonotonicMs();
        if (left <= 0) break;
        PlatPollEntry entry = {client, 0, 0};
        if (platPoll(&entry, 1, static_cast<int>(left)) <= 0) break;
        int n = platRecv(client, buffer, sizeof buffer);
        if (n <= 0) break;
        for (camsim::Frame& f : camsim::splitFrames(carry_, buffer, static_cast<size_t>(n)))
            frames_.push_back(std::move(f));
    }
    return frames_;
}

}  // namespace testing_support
