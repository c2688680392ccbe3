// camsim load runs: many cameras at once, each sending heartbeats and plate
// results whose pictures carry their own checksum, and the host-side ledger
// that proves every picture arrived exactly once, byte for byte, with the
// right plate.
//
// A load picture is JPEG-shaped so that the library parses it like a real
// one: FF D8 FF E0, a 64-byte ASCII header
//   "LOADPIC c=<camera> p=<picture> n=<length> h=<hash of the rest>"
// (hex numbers, padded with spaces, ending in '\n'), filler without FF and
// without 'V', FF D9, and a version-2 trailer holding the picture's plate
// rectangle. The hash (FNV-1a over 64-bit words, then the tail bytes) covers
// every byte behind the header, so a lost, doubled, moved or changed byte
// fails the check; the header names the camera and the picture.
//
//   camsim::LoadOptions o;  o.port = port;  o.cameras = 50;  o.seconds = 10;
//   camsim::LoadRun run(o);
//   // RecvImageCallback forwards to run.onPicture(...)
//   run.connectAll();  run.run();  run.waitDelivered(10000);
//   camsim::LoadReport r = run.report();   // r.ok(), r.problems
//
// Timing: the camera stamps the moment just before it sends a picture's
// last piece (after a heartbeat barrier, see settleBeforeLastPiece);
// onPicture stamps its own entry. Both use std::chrono's steady
// clock, which the threads of one process share.
#ifndef CAMSIM_LOAD_H
#define CAMSIM_LOAD_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "camsim/plate.h"

namespace camsim {

enum { LOAD_HEADER_OFFSET = 4, LOAD_HEADER_SIZE = 64, LOAD_MIN_PICTURE = 160, LOAD_MAX_PICTURE = 1000000 };

// Source address of load camera n: 127.0.<block + n / 250>.<2 + n % 250>.
std::string loadAddress(int block, int camera);
// The camera number of an address given by loadAddress, or -1.
int loadCameraOfAddress(int block, const char* address);

struct LoadPictureId {
    uint32_t camera = 0;
    uint32_t picture = 0;
    uint32_t length = 0;
};

// A self-checking picture of size bytes (clamped to LOAD_MIN_PICTURE ..
// LOAD_MAX_PICTURE).
Bytes makeLoadPicture(uint32_t camera, uint32_t picture, size_t size);
// Null when the picture is whole (id filled in), else what is wrong.
const char* checkLoadPicture(const uint8_t* picture, size_t size, LoadPictureId* id);
// The plate text and rectangle a load picture is sent with.
std::string loadPlate(uint32_t camera, uint32_t picture);
PlateRect loadRect(uint32_t camera, uint32_t picture);

struct LoadOptions {
    uint16_t port = 0;
    int cameras = 200;
    int block = 1;  // first address block, see loadAddress
    int seconds = 10;
    size_t minSize = 50 * 1024;
    size_t maxSize = 300 * 1024;
    double ratePerCamera = 0;  // results per second per camera; 0: back to back
    int heartbeatMs = 1000;
    bool plates = true;  // false: heartbeats only (idle cost)
    // Before the last piece the camera waits for the answer to a heartbeat,
    // so the library has read every earlier piece when the stamp is taken
    // (on loopback a whole picture otherwise sits unread in the socket, and
    // the figure would time the reading of the picture, not of its last
    // piece).
    bool settleBeforeLastPiece = true;
    int answerTimeoutMs = 15000;
    int admitTimeoutMs = 15000;
};

struct LoadReport {
    int cameras = 0;
    int admitted = 0;
    double admitSeconds = 0;    // from the common start to the last admission
    double maxAdmitMs = 0;      // the slowest single camera
    double runSeconds = 0;      // the plate phase as it ran
    uint64_t pictures = 0;      // acknowledged by the library
    uint64_t pictureBytes = 0;  // of those
    uint64_t heartbeats = 0;
    uint64_t resends = 0;       // missing-piece requests answered
    uint64_t sendFailures = 0;  // no answer in time, or the connection broke
    uint64_t delivered = 0;     // onPicture calls
    uint64_t missing = 0;       // acknowledged but never delivered
    uint64_t duplicates = 0;
    uint64_t corrupt = 0;  // bytes, length or header wrong
    uint64_t wrongCamera = 0;
    uint64_t wrongPlate = 0;      // plate text or rectangle
    uint64_t unknown = 0;         // a picture no camera sent
    uint64_t callbackMicros = 0;  // time spent inside onPicture
    double latencyP50Us = 0, latencyP99Us = 0, latencyMaxUs = 0;
    uint64_t latencySamples = 0;
    std::vector<std::string> problems;  // the first few, in words

    // Every camera admitted, nothing failed, lost, doubled or corrupted.
    bool ok() const;
    std::string summary() const;
};

class LoadRun {
  public:
    explicit LoadRun(const LoadOptions& options);
    ~LoadRun();
    LoadRun(const LoadRun&) = delete;
    LoadRun& operator=(const LoadRun&) = delete;

    // Every camera connects and is admitted at once (one thread each,
    // released together). Returns the number admitted.
    int connectAll();
    // Heartbeats (and plates) for options.seconds from every admitted
    // camera; returns when all have stopped. Each picture is finished
    // before a camera stops.
    void run();
    // Waits until every acknowledged picture has reached onPicture (the
    // library answers the last piece just before it calls back).
    bool waitDelivered(int timeoutMs);
    void closeAll();
    LoadReport report() const;

    // The host side: call from the application's RecvImageCallback.
    void onPicture(const char* cameraName, const uint8_t* picture, int size, const char* plate, int c1, int c2, int c3,
                   int c4);

    int cameraCount() const { return static_cast<int>(cameras_.size()); }
    Camera& camera(int n);

  private:
    struct Member;
    void cameraLoop(Member& m, int64_t startNs, int64_t endNs);
    bool sendPicture(Member& m);
    void problem(const std::string& text);

    LoadOptions options_;
    std::vector<std::unique_ptr<Member>> cameras_;
    mutable std::mutex mutex_;  // the ledger below and the problems
    std::vector<std::vector<uint8_t>> deliveredCount_;
    std::vector<int64_t> latencies_;
    LoadReport tally_;
    double admitSeconds_ = 0;
    double maxAdmitMs_ = 0;
    double runSeconds_ = 0;
};

}  // namespace camsim

#endif
