// The simulated camera's own codec and its connection.
#include "camsim/camsim.h"

#include <chrono>
#include <cstdio>

namespace camsim {

// Builds and parses the wire frames and runs one TCP connection with its own reader thread.
// Outgoing data passes through encodeFrame and sendRaw; incoming bytes go from readerLoop through
// splitFrames and decodeFrame into frames_ and then to the responders. mutex_ guards the
// connection flags, the frame list and the responder list, and changed_ wakes the waiting methods
// when a frame or a close arrives. sendMutex_ is separate, so a slow send does not hold up the
// reader's bookkeeping. connect has to succeed before anything is sent, and close ends the thread
// before it releases the socket.
void putU16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

void putU32(Bytes& b, uint32_t v) {
    putU16(b, static_cast<uint16_t>(v >> 16));
    putU16(b, static_cast<uint16_t>(v));
}

uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// The high half is widened to uint32_t before the shift; as a promoted int, 0x8000 would be
// shifted into the sign bit.
uint32_t getU32(const uint8_t* p) { return static_cast<uint32_t>(getU16(p)) << 16 | getU16(p + 2); }

uint16_t freePort() {
    platNetStart();
    PlatSocket s;
    int stage = 0;
    uint16_t port = 0;
    // Port 0 lets the system choose. Closing the socket frees the number, so another process may
    // take it before the caller does.
    if (platListen(0, 1, &s, &stage) == PLAT_OK) {
        port = static_cast<uint16_t>(platLocalPort(s));
        platCloseSocket(s);
    }
    platNetStop();
    return port;
}

std::string hex(const Bytes& b) {
    std::string s;
    // Two digits, a space and the terminating zero fill the four bytes exactly.
    char two[4];
    for (uint8_t v : b) {
        std::snprintf(two, sizeof two, "%02x ", v);
        s += two;
    }
    return s;
}

// The checksum is the sum of the unescaped header and payload modulo 65536, and it is escaped
// along with them. A heartbeat 'F' with sequence 1, packet count 1 and no payload sums to 01 + 46
// + 01 = 0048 and travels as FB 00 00 00 01 46 00 01 00 00 00 00 00 48 FE.
Bytes encodeFrame(uint32_t sequence, uint8_t command, uint16_t packetCount, uint16_t packetIndex,
                  const uint8_t* payload, size_t length) {
    Bytes body;
    putU32(body, sequence);
    body.push_back(command);
    putU16(body, packetCount);
    putU16(body, packetIndex);
    putU16(body, static_cast<uint16_t>(length));
    body.insert(body.end(), payload, payload + length);
    uint16_t sum = 0;
    for (uint8_t v : body) sum = static_cast<uint16_t>(sum + v);
    putU16(body, sum);
    Bytes frame;
    frame.reserve(body.size() + 8);
    frame.push_back(0xFB);
    for (uint8_t v : body) {
        if (v == 0xFF) {
            frame.push_back(0xFF);
            frame.push_back(0xFC);
        } else if (v == 0xFB) {
            frame.push_back(0xFF);
            frame.push_back(0xBB);
        } else if (v == 0xFE) {
            frame.push_back(0xFF);
            frame.push_back(0xEE);
        } else {
            frame.push_back(v);
        }
    }
    frame.push_back(0xFE);
    return frame;
}

Bytes encodeFrame(uint32_t sequence, uint8_t command, uint16_t packetCount, uint16_t packetIndex,
                  const Bytes& payload) {
    return encodeFrame(sequence, command, packetCount, packetIndex, payload.data(), payload.size());
}

bool decodeFrame(const uint8_t* raw, size_t length, Frame* out) {
    // Eleven header bytes, two checksum bytes and two delimiters make 15, the size of a frame with
    // an empty payload.
    if (length < 15 || raw[0] != 0xFB || raw[length - 1] != 0xFE) return false;
    Bytes body;
    for (size_t i = 1; i + 1 < length; ++i) {
        uint8_t v = raw[i];
        // An FF without a known second byte is kept as data. The bound on i keeps the closing FE
        // from being read as that second byte.
        if (v == 0xFF && i + 2 < length) {
            uint8_t next = raw[i + 1];
            if (next == 0xFC || next == 0xBB || next == 0xEE) {
                body.push_back(next == 0xFC ? 0xFF : next == 0xBB ? 0xFB : 0xFE);
                ++i;
                continue;
            }
        }
        body.push_back(v);
    }
    // Unescaping can shorten the body, so its length is checked again before the fixed offsets are
    // read.
    if (body.size() < 13) return false;
    out->sequence = getU32(&body[0]);
    out->command = body[4];
    out->packetCount = getU16(&body[5]);
    out->packetIndex = getU16(&body[7]);
    out->payloadLength = getU16(&body[9]);
    // The payload is whatever lies between header and checksum, so its size can differ from
    // payloadLength. Neither that nor a wrong checksum makes the decoding fail.
    out->payload.assign(body.begin() + 11, body.end() - 2);
    out->checksum = getU16(&body[body.size() - 2]);
    uint16_t sum = 0;
    for (size_t i = 0; i + 2 < body.size(); ++i) sum = static_cast<uint16_t>(sum + body[i]);
    out->checksumOk = sum == out->checksum;
    out->raw.assign(raw, raw + length);
    return true;
}

std::vector<Frame> splitFrames(Bytes& carry, const uint8_t* data, size_t length) {
    carry.insert(carry.end(), data, data + length);
    std::vector<Frame> frames;
    // A start equal to carry.size() means that no frame is open.
    size_t start = carry.size();
    size_t consumed = 0;
    for (size_t i = 0; i < carry.size(); ++i) {
        // FB inside a body travels escaped, so a bare FB marks a beginning; if one comes before
        // the FE, the unfinished frame is dropped.
        if (carry[i] == 0xFB) {
            start = i;
        } else if (carry[i] == 0xFE && start < carry.size()) {
            Frame f;
            if (decodeFrame(&carry[start], i - start + 1, &f)) frames.push_back(std::move(f));
            start = carry.size();
            consumed = i + 1;
        }
    }
    // An open frame stays in carry from its FB on; with none open everything goes, stray bytes
    // included. A stream ending in FE FB 03 leaves FB 03 for the next call.
    if (start < carry.size()) consumed = start;
    else consumed = carry.size();
    carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(consumed));
    return frames;
}

Camera::Camera() = default;

Camera::~Camera() { close(); }

bool Camera::connect(const char* local, uint16_t port, const char* serverIp) {
    close();
    if (platNetStart() != PLAT_OK) return false;
    if (platConnect(local, serverIp, port, &socket_) != PLAT_OK) return false;
    platSetNoDelay(socket_);
    localIp = local != nullptr ? local : "";
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connected_ = true;
        closedByPeer_ = false;
        readingStopped_ = false;
        // Half a frame from the previous connection must not prefix the new stream. Recorded
        // frames and responders survive a reconnect.
        carry_.clear();
    }
    reader_ = std::thread([this] { readerLoop(); });
    return true;
}

// Must not be called from a responder: that runs on the reader thread, which cannot join itself. A
// second call finds connected_ false and releases nothing twice.
void Camera::close() {
    bool wasConnected;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wasConnected = connected_;
        connected_ = false;
        changed_.notify_all();  // a reader that stopped reading waits for this
    }
    // The shutdown ends a blocked platRecv, and the join comes before platCloseSocket so that the
    // reader never works on a released socket.
    if (wasConnected) platShutdownSocket(socket_);
    if (reader_.joinable()) reader_.join();
    if (wasConnected) {
        platCloseSocket(socket_);
        platNetStop();
    }
}

bool Camera::connected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_ && !closedByPeer_;
}

bool Camera::sendRaw(const uint8_t* data, size_t length) {
    // Held until all bytes are out, so that frames sent by a responder and by another thread do
    // not mix.
    std::lock_guard<std::mutex> lock(sendMutex_);
    size_t done = 0;
    while (done < length) {
        int n = platSend(socket_, data + done, static_cast<int>(length - done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool Camera::sendFrame(uint32_t sequence, uint8_t command, uint16_t packetCount, uint16_t packetIndex,
                       const Bytes& payload) {
    return sendRaw(encodeFrame(sequence, command, packetCount, packetIndex, payload));
}

// chunk must be above 0, or the loop would not advance. With 40 bytes and chunk 16 it sends 16, 16
// and 8, pausing twice and not after the last piece.
bool Camera::sendSplit(const Bytes& data, size_t chunk, int pauseMs) {
    for (size_t i = 0; i < data.size(); i += chunk) {
        size_t n = std::min(chunk, data.size() - i);
        if (!sendRaw(data.data() + i, n)) return false;
        if (pauseMs > 0 && i + n < data.size()) platSleepMs(pauseMs);
    }
    return true;
}

bool Camera::sendHeartbeat(uint32_t sequence) { return sendFrame(sequence, 'F', 1, 0, Bytes()); }

std::vector<Frame> Camera::frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

size_t Camera::frameCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
}

// Indices start at 0 again, so a frameCount taken earlier no longer serves as a `from` value.
void Camera::clearFrames() {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
}

// pred runs with mutex_ held and so must not call methods of this camera that lock it, such as
// frameCount. Frames already recorded are checked before any waiting, even with a time-out of 0.
bool Camera::waitFor(const std::function<bool(const Frame&)>& pred, int timeoutMs, Frame* out, size_t from) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t next = from;
    for (;;) {
        for (; next < frames_.size(); ++next) {
            if (pred(frames_[next])) {
                if (out != nullptr) *out = frames_[next];
                return true;
            }
        }
        // A frame that arrives just as the time runs out still gets its check, because the loop
        // gives up only when nothing is left to look at.
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && next >= frames_.size()) return false;
    }
}

bool Camera::waitCommand(uint8_t command, int timeoutMs, Frame* out, size_t from) {
    return waitFor([command](const Frame& f) { return f.command == command; }, timeoutMs, out, from);
}

bool Camera::waitClosed(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return closedByPeer_; });
}

void Camera::addResponder(Responder r) {
    std::lock_guard<std::mutex> lock(mutex_);
    responders_.push_back(std::move(r));
}

void Camera::clearResponders() {
    std::lock_guard<std::mutex> lock(mutex_);
    responders_.clear();
}

void Camera::stopReading(int receiveBufferBytes) {
    if (receiveBufferBytes > 0) platSetReceiveBufferSize(socket_, receiveBufferBytes);
    std::lock_guard<std::mutex> lock(mutex_);
    readingStopped_ = true;
}

void Camera::readerLoop() {
    uint8_t buffer[16384];
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (readingStopped_) {
                // The thread stays parked here, with the socket open but unread, until close
                // clears connected_.
                changed_.wait(lock, [this] { return !connected_; });
                return;
            }
        }
        int n = platRecv(socket_, buffer, sizeof buffer);
        if (n <= 0) {
            if (n == PLAT_E_WOULD_BLOCK) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            // Apart from a would-block result, every end of reading counts as closed, receive
            // errors included.
            closedByPeer_ = true;
            changed_.notify_all();
            return;
        }
        std::vector<Frame> got = splitFrames(carry_, buffer, static_cast<size_t>(n));
        for (Frame& f : got) {
            std::vector<Responder> responders;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                frames_.push_back(f);
                // The responders run on a copy and without the lock, so they may send, query
                // frames or install others; a new one first sees the next frame. The frame is
                // recorded before they run, so a waiter can wake before their answers are sent.
                responders = responders_;
                changed_.notify_all();
            }
            for (Responder& r : responders) r(*this, f);
        }
    }
}

}  // namespace camsim
