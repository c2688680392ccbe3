// camsim: a simulated licence-plate camera for tests, benchmarks and the
// camsim program.
//
// It speaks the wire format with its own small encoder and decoder (never
// the library's link code), so a codec fault cannot hide on both sides.
// It only connects to the address it is given; tests use 127.0.0.1 and a
// source address of their choice in 127.0.0.0/8.
//
// A Camera owns one connection and a reader thread. The reader decodes
// every frame the server sends, records it, and passes it to the installed
// responders (heartbeat answers are the server's, not ours: the camera is
// the one that sends heartbeats). Feature files add responders and senders:
// dialogue (hello, 'D', 'V' answers), plates, white lists, commands.
#ifndef CAMSIM_CAMSIM_H
#define CAMSIM_CAMSIM_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace camsim {

typedef std::vector<uint8_t> Bytes;

// A frame as the simulator decoded it.
struct Frame {
    uint32_t sequence = 0;
    uint8_t command = 0;
    uint16_t packetCount = 0;
    uint16_t packetIndex = 0;
    uint16_t payloadLength = 0;  // the header's length field
    Bytes payload;               // the bytes that followed the header
    uint16_t checksum = 0;       // as carried by the frame
    bool checksumOk = false;     // the sum of header and payload matched
    Bytes raw;                   // FB .. FE as it travelled
};

// Independent encoder: FB, escaped body (FF->FF FC, FB->FF BB, FE->FF EE),
// FE. No length limit, so tests can build oversize frames.
Bytes encodeFrame(uint32_t sequence, uint8_t command, uint16_t packetCount, uint16_t packetIndex,
                  const uint8_t* payload, size_t length);
Bytes encodeFrame(uint32_t sequence, uint8_t command, uint16_t packetCount, uint16_t packetIndex, const Bytes& payload);
// Decodes one frame FB .. FE; false when it is shorter than 15 bytes or
// lacks its delimiters.
bool decodeFrame(const uint8_t* raw, size_t length, Frame* out);
// Cuts every complete frame out of a byte stream (keeps the rest in carry).
std::vector<Frame> splitFrames(Bytes& carry, const uint8_t* data, size_t length);

// Big-endian helpers for payloads.
void putU16(Bytes& b, uint16_t v);
void putU32(Bytes& b, uint32_t v);
uint16_t getU16(const uint8_t* p);
uint32_t getU32(const uint8_t* p);
std::string hex(const Bytes& b);  // "fb 00 ..."

// A TCP port that nothing listens on at the moment of asking (0 when none
// could be found): the system's pick for a listening socket, released again.
uint16_t freePort();

class Camera {
  public:
    typedef std::function<void(Camera&, const Frame&)> Responder;

    Camera();
    ~Camera();  // closes the connection and joins the reader
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // Connects from localIp (e.g. "127.0.0.2"; null or "" for any) to
    // serverIp:port and starts the reader. False on failure.
    bool connect(const char* localIp, uint16_t port, const char* serverIp = "127.0.0.1");
    void close();
    bool connected() const;

    // Sending. Each returns false when the connection failed.
    bool sendRaw(const uint8_t* data, size_t length);
    bool sendRaw(const Bytes& data) { return sendRaw(data.data(), data.size()); }
    bool sendFrame(uint32_t sequence, uint8_t command, uint16_t packetCount, uint16_t packetIndex,
                   const Bytes& payload);
    // Sends data in pieces of chunk bytes with pauseMs between them.
    bool sendSplit(const Bytes& data, size_t chunk, int pauseMs);
    // A heartbeat 'F' with this sequence and an empty payload.
    bool sendHeartbeat(uint32_t sequence);

    // Received frames, in arrival order.
    std::vector<Frame> frames() const;
    size_t frameCount() const;
    void clearFrames();
    // Waits until a received frame (from index `from` on) satisfies pred;
    // copies it into out when given. False on time-out.
    bool waitFor(const std::function<bool(const Frame&)>& pred, int timeoutMs, Frame* out = nullptr, size_t from = 0);
    // Waits for the next frame with this command byte after `from` frames.
    bool waitCommand(uint8_t command, int timeoutMs, Frame* out = nullptr, size_t from = 0);
    // True once the server closed the connection (waits up to timeoutMs).
    bool waitClosed(int timeoutMs);

    // Misbehaviour: the camera stops reading its socket (a hung firmware, a
    // broken link) while it may go on sending. The reader finishes the read
    // it is in and reads nothing more; a receiveBufferBytes above 0 first
    // caps the socket's receive buffer, so the window closes soon. What the
    // server sends after that stays unread (frames() no longer grows, and
    // waitClosed no longer notices a close: a failing send does).
    void stopReading(int receiveBufferBytes = 0);

    // Responders run on the reader thread for every received frame, in the
    // order installed. They may send (sending is serialised).
    void addResponder(Responder r);
    void clearResponders();

    // Free-form settings the feature files keep per camera.
    std::string versionText = "IPC_Charge_A_4.0";
    std::string deviceId;
    std::string localIp;

  private:
    void readerLoop();

    PlatSocket socket_ = 0;
    bool connected_ = false;
    bool closedByPeer_ = false;
    bool readingStopped_ = false;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::mutex sendMutex_;
    std::vector<Frame> frames_;
    std::vector<Responder> responders_;
    Bytes carry_;
};

}  // namespace camsim

#endif
