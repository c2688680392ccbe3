// camsim white lists: the camera's side of the stop-and-wait upload.
//
// The library announces a list with a start message (command 151, packet 0,
// payload 00 00 + size(4) + MD5(16)) and sends it in data packets 1 .. n of
// 00 00 + up to 1,000 bytes. The camera answers every packet with the same
// count and index and a payload of status word (2 bytes) and result byte.
//
//   auto receiver = camsim::WhiteListReceiver::install(cam, folder);
//   receiver->answer(2, camsim::WhiteListAnswer::reply(0, 1));   // refuse packet 2
//   receiver->answer(0, camsim::WhiteListAnswer::silence());     // ignore the start
//   receiver->waitComplete(1, 3000);
//   receiver->uploads()[0].digestMatches ...
//
// A completed upload (its last packet received) is checked against the
// announced size and digest and, when a folder is given, written there as
// <ip or device ID>_<n>.txt (n counts from 1 per receiver).
#ifndef CAMSIM_WHITELIST_H
#define CAMSIM_WHITELIST_H

#include <array>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camsim/camsim.h"

namespace camsim {

enum { WHITELIST_COMMAND_BYTE = 151 };

struct WhiteListAnswer {
    bool silent = false;
    uint16_t status = 0;
    uint8_t result = 0;
    static WhiteListAnswer reply(uint16_t status, uint8_t result) {
        WhiteListAnswer a;
        a.status = status;
        a.result = result;
        return a;
    }
    static WhiteListAnswer silence() {
        WhiteListAnswer a;
        a.silent = true;
        return a;
    }
};

// One upload as the camera received it, from its start message on.
struct WhiteListUpload {
    uint32_t startSequence = 0;
    uint16_t packetCount = 0;
    uint32_t announcedSize = 0;
    std::array<uint8_t, 16> announcedDigest{};
    Bytes data;  // file bytes of the data packets, in order
    int dataPackets = 0;
    bool inOrder = true;         // every data packet carried the next index and 00 00
    bool complete = false;       // the packet of index count - 1 arrived
    bool sizeMatches = false;    // complete, and data.size() == announcedSize
    bool digestMatches = false;  // complete, and MD5(data) == announcedDigest
    std::string savedPath;       // where the file was written ("" = not)
};

// MD5 of bytes (through platform/md5.h, the system's implementation).
std::array<uint8_t, 16> md5Of(const Bytes& bytes);

class WhiteListReceiver {
  public:
    // Installs a responder on cam; folder "" keeps uploads in memory only.
    static std::shared_ptr<WhiteListReceiver> install(Camera& cam, const std::string& folder = "");

    // The answer to the packet of this index (default: status 0, result 0).
    void answer(int packetIndex, WhiteListAnswer a);
    // The answer to every packet without an answer of its own.
    void answerOthers(WhiteListAnswer a);
    // A camera that goes silent at packet k of an upload: packet k gets no
    // answer (the packets before it the usual one), startUpload runs (the
    // application's import), and the call returns once packet k arrived.
    // False when startUpload fails or packet k does not come in time.
    bool goSilentAt(Camera& cam, int packetIndex, const std::function<bool()>& startUpload, int timeoutMs = 5000);
    // Off: only packets are counted, the file bytes are neither kept nor
    // checked (benchmarks that measure the library, not the simulator).
    void keepData(bool keep);

    std::vector<WhiteListUpload> uploads() const;
    int completedCount() const;
    // Waits until count uploads are complete; false on time-out.
    bool waitComplete(int count, int timeoutMs) const;

    void onFrame(Camera& cam, const Frame& frame);

  private:
    void finishUpload(WhiteListUpload& u, const std::string& cameraName);

    std::string folder_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<int, WhiteListAnswer> answers_;
    WhiteListAnswer others_;
    bool keepData_ = true;
    std::vector<WhiteListUpload> uploads_;
    uint32_t replySequence_ = 0x20000;
};

}  // namespace camsim

#endif
