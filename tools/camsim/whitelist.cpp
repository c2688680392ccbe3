// The simulated camera's white-list receiver.
#include "camsim/whitelist.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/md5.h"

namespace camsim {

// Plays the camera's end of a white-list upload. Once install has hooked a receiver into a Camera,
// its frames reach onFrame, where packet 0 opens a new record, later packets add to the newest
// one, and the last index completes it. If data is kept, finishUpload then checks size and digest
// and saves the file. Each reply comes from the per-index table or, failing that, the common
// answer. One mutex guards records and answers, and a condition variable wakes waitComplete.
std::array<uint8_t, 16> md5Of(const Bytes& bytes) {
    std::array<uint8_t, 16> digest{};
    Md5Context c;
    md5Begin(&c);
    if (!bytes.empty()) md5Update(&c, bytes.data(), bytes.size());
    md5End(&c, digest.data());
    return digest;
}

std::shared_ptr<WhiteListReceiver> WhiteListReceiver::install(Camera& cam, const std::string& folder) {
    std::shared_ptr<WhiteListReceiver> receiver(new WhiteListReceiver());
    receiver->folder_ = folder;
    // The closure holds a share of the receiver, which therefore stays alive while the responder
    // exists, even if the caller drops the returned pointer.
    cam.addResponder([receiver](Camera& c, const Frame& f) { receiver->onFrame(c, f); });
    return receiver;
}

bool WhiteListReceiver::goSilentAt(Camera& cam, int packetIndex, const std::function<bool()>& startUpload,
                                   int timeoutMs) {
    answer(packetIndex, WhiteListAnswer::silence());
    // Taken before startUpload, so the wait can also find a packet that arrived while startUpload
    // was still running.
    size_t from = cam.frameCount();
    if (!startUpload()) return false;
    return cam.waitFor(
        [packetIndex](const Frame& f) { return f.command == WHITELIST_COMMAND_BYTE && f.packetIndex == packetIndex; },
        timeoutMs, nullptr, from);
}

void WhiteListReceiver::answer(int packetIndex, WhiteListAnswer a) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[packetIndex] = a;
}

void WhiteListReceiver::answerOthers(WhiteListAnswer a) {
    std::lock_guard<std::mutex> lock(mutex_);
    others_ = a;
}

void WhiteListReceiver::keepData(bool keep) {
    std::lock_guard<std::mutex> lock(mutex_);
    keepData_ = keep;
}

std::vector<WhiteListUpload> WhiteListReceiver::uploads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return uploads_;
}

int WhiteListReceiver::completedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const WhiteListUpload& u : uploads_) n += u.complete ? 1 : 0;
    return n;
}

bool WhiteListReceiver::waitComplete(int count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        int n = 0;
        for (const WhiteListUpload& u : uploads_) n += u.complete ? 1 : 0;
        return n >= count;
    });
}

// Called by onFrame with mutex_ held, so it must not lock again. The record is already in
// uploads_, which makes the first file _1; an upload that never completed still uses up a number.
void WhiteListReceiver::finishUpload(WhiteListUpload& u, const std::string& cameraName) {
    u.sizeMatches = u.data.size() == u.announcedSize;
    u.digestMatches = u.sizeMatches && md5Of(u.data) == u.announcedDigest;
    if (folder_.empty()) return;
    u.savedPath = folder_ + "/" + cameraName + "_" + std::to_string(uploads_.size()) + ".txt";
    FILE* f = platFileOpen(u.savedPath.c_str(), "wb");
    if (f == nullptr) {
        u.savedPath.clear();
        return;
    }
    if (!u.data.empty()) std::fwrite(u.data.data(), 1, u.data.size(), f);
    std::fclose(f);
}

void WhiteListReceiver::onFrame(Camera& cam, const Frame& frame) {
    if (frame.command != WHITELIST_COMMAND_BYTE) return;
    WhiteListAnswer a;
    uint32_t sequence;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const Bytes& p = frame.payload;
        if (frame.packetIndex == 0) {
            WhiteListUpload u;
            u.startSequence = frame.sequence;
            u.packetCount = frame.packetCount;
            if (p.size() >= 22) {
                u.announcedSize = getU32(&p[2]);
                std::memcpy(u.announcedDigest.data(), &p[6], 16);
            }
            uploads_.push_back(u);
        } else if (!uploads_.empty() && !uploads_.back().complete) {
            WhiteListUpload& u = uploads_.back();
            // The first data packet must have index 1 (0 + 1). If packet 2 comes twice, the second
            // fails 2 == 2 + 1: inOrder drops, yet its bytes are still appended and counted.
            bool expected = frame.packetIndex == u.dataPackets + 1 && frame.packetCount == u.packetCount &&
                            p.size() >= 2 && p[0] == 0 && p[1] == 0;
            if (!expected) u.inOrder = false;
            if (p.size() > 2 && keepData_) u.data.insert(u.data.end(), p.begin() + 2, p.end());
            u.dataPackets += 1;
            // Completion goes by index alone: with a count of 4, index 3 completes the upload even
            // if packet 2 was missed.
            if (frame.packetIndex + 1 == frame.packetCount) {
                u.complete = true;
                if (keepData_) finishUpload(u, cam.deviceId.empty() ? cam.localIp : cam.deviceId);
            }
        }
        auto it = answers_.find(frame.packetIndex);
        a = it != answers_.end() ? it->second : others_;
        // A silent answer uses up a number too. The reply itself is sent after this block, with
        // mutex_ released.
        sequence = replySequence_++;
        changed_.notify_all();
    }
    if (a.silent) return;
    Bytes reply;
    putU16(reply, a.status);
    reply.push_back(a.result);
    cam.sendFrame(sequence, WHITELIST_COMMAND_BYTE, frame.packetCount, frame.packetIndex, reply);
}

}  // namespace camsim
