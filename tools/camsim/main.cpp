// camsim: simulated licence-plate cameras as a program.
//
//   camsim --server 127.0.0.1:9000 --plates 3 --interval-ms 500
//
// Every camera runs on a thread of its own: it connects (only to the
// address it is given), greets the server, and then sends heartbeats and
// plate results on its schedule, answers commands (a capture request sends
// a plate result at once), receives white lists, and misbehaves on request.
// Each message sent or received is one line on standard output.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "camsim/camsim.h"
#include "camsim/cli_describe.h"
#include "camsim/cli_options.h"
#include "camsim/cli_print.h"
#include "camsim/cli_sample.h"
#include "camsim/commands.h"
#include "camsim/dialogue.h"
#include "camsim/plate.h"
#include "camsim/stuck.h"
#include "camsim/whitelist.h"

namespace camsim {

namespace {

// Turns the command line into a set of simulated cameras, runs each on its own thread and returns
// an exit status. runCamsim loads the pictures once, then every CameraRun connects, greets the
// server and enters its loop, which sends plate results and heartbeats on schedule. Responders
// handle what the server sends; they share transfer_ and captureRequests_ with the loop under
// mutex_ and end its wait through wake_. The failure and delivery counts are plain fields, summed
// after the threads are joined.
std::string timeText(int64_t seconds) {
    PlatLocalTime t;
    if (platLocalFromSeconds(seconds, &t) != PLAT_OK) return "?";
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

std::string listText(const std::set<uint16_t>& s) {
    std::string text;
    // A set runs in ascending order, so 5 and 2 give "2,5"; an empty set gives an empty text.
    for (uint16_t v : s) text += (text.empty() ? "" : ",") + std::to_string(v);
    return text;
}

// The picture in flight, for resending the pieces the server asks for.
struct Transfer {
    uint32_t sequence = 0;
    // Counts the head as well: a picture in three pieces has count 4, with pieces 1 to 3 behind
    // head 0.
    uint16_t count = 0;
    // Shared, so resendMissing can go on reading these bytes while sendPlate puts the next picture
    // in place.
    std::shared_ptr<const Bytes> picture;
};

class CameraRun {
  public:
    // Keeps references to the options and the pictures, which must outlive this object. An address
    // that cannot be parsed leaves localIp_ empty, and the camera then connects without a chosen
    // source address.
    CameraRun(const CliOptions& o, int index, const std::vector<Bytes>& files) : o_(o), files_(files) {
        uint32_t base = 0;
        if (!o.localIp.empty() && parseIpv4(o.localIp, &base))
            localIp_ = formatIpv4(base + static_cast<uint32_t>(index));
        if (!o.idPrefix.empty()) {
            char id[16];
            // Index 0 with the prefix CAM gives CAM001. The buffer limits the whole ID to 15
            // characters.
            std::snprintf(id, sizeof id, "%s%03d", o.idPrefix.c_str(), index + 1);
            deviceId_ = id;
        }
        // An ID given in full replaces the numbered one and is then the same for every camera.
        if (!o.deviceId.empty()) deviceId_ = o.deviceId;
        label_ = "cam" + std::to_string(index + 1);
        if (!deviceId_.empty()) label_ += " " + cliShow(deviceId_);
        else if (!localIp_.empty()) label_ += " " + localIp_;
    }

    void run() {
        if (!connectAndGreet()) {
            // A failed greeting counts as one problem, whichever step failed, and the schedule is
            // not started.
            failures_ += 1;
            return;
        }
        loop();
        cam_.close();
    }

    int failures() const { return failures_; }
    int delivered() const { return delivered_; }

  private:
    // ---- sending ----------------------------------------------------------
    bool sendOut(const Bytes& frame) {
        // Applies to heartbeats, plate frames and resends. The greeting sends through its own
        // helpers and goes out unsplit.
        if (o_.splitFrames > 0) return cam_.sendSplit(frame, o_.splitFrames, o_.splitPauseMs);
        return cam_.sendRaw(frame);
    }

    bool sendHeartbeat() {
        uint32_t sequence = nextCameraSequence();
        cliSay(label_, "-> 'F' heartbeat (sequence %u)", sequence);
        return sendOut(encodeFrame(sequence, 'F', 1, 0, Bytes()));
    }

    Bytes plateFrame(uint32_t sequence, uint16_t count, uint16_t index, const Bytes& payload) const {
        // Only 'J' frames get wrong checksums; the greeting and the heartbeats stay valid, so the
        // camera can still be admitted and kept.
        return o_.corruptSums ? encodeFrameBadSum(sequence, 'J', count, index, payload)
                              : encodeFrame(sequence, 'J', count, index, payload);
    }

    static Bytes piecePayload(const Bytes& picture, uint16_t index) {
        // Pieces count from 1 because index 0 is the head; an index of 0 would wrap to a huge
        // offset. With pieces of 1024 bytes, piece 3 of a 2500-byte picture starts at 2048 and
        // holds the remaining 452.
        size_t offset = static_cast<size_t>(index - 1) * PLATE_PIECE_SIZE;
        size_t n = offset < picture.size() ? std::min<size_t>(PLATE_PIECE_SIZE, picture.size() - offset) : 0;
        return Bytes(picture.begin() + static_cast<std::ptrdiff_t>(offset),
                     picture.begin() + static_cast<std::ptrdiff_t>(offset + n));
    }

    // ---- what the server sends ---------------------------------------------
    void installResponders() {
        cam_.addResponder([this](Camera&, const Frame& f) {
            // White-list packets after the first are logged only in verbose mode, so a long list
            // does not flood the output.
            bool piecewise = f.command == WHITELIST_COMMAND_BYTE && f.packetIndex > 0;
            if (!piecewise || o_.verbose) cliSay(label_, "<- %s", describeServerFrame(f).c_str());
            if (f.command == 'G') {
                std::lock_guard<std::mutex> lock(mutex_);
                // Counted rather than flagged, so several requests that come in during one plate
                // result each get a result of their own.
                captureRequests_ += 1;
                wake_.notify_all();
            }
        });
        cam_.addResponder([this](Camera& c, const Frame& f) { resendMissing(c, f); });
        addCommandResponder(cam_);
        cam_.addResponder([this](Camera&, const Frame& f) {  // what the command answers sent
            // Writes log lines only. The size test comes ahead of the two getU16 calls, which read
            // bytes 0 to 3 of the payload.
            if (f.command == 'R' || f.command == 'B' || f.command == 'L' || f.command == 'O' || f.command == 'P')
                cliSay(label_, "-> '%c' answer 00", f.command);
            else if (f.command == 'Y' && f.payload.size() >= 4 && getU16(&f.payload[0]) == 0x000A &&
                     getU16(&f.payload[2]) == 0x0004)
                cliSay(label_, "-> 'Y' 000A/0004 signal-and-state report");
        });
        // Installed ahead of the next responder, which asks this receiver for its uploads when the
        // last packet has come.
        whiteLists_ = WhiteListReceiver::install(cam_, o_.whitelistDir);
        cam_.addResponder([this](Camera&, const Frame& f) {
            if (f.command != WHITELIST_COMMAND_BYTE) return;
            if (o_.verbose || f.packetIndex == 0) cliSay(label_, "-> 151 reply to packet %u", f.packetIndex);
            // Goes on only for the last packet, whose index is one below the count. Packet 0 is
            // left out even when it is the sole packet.
            if (f.packetIndex == 0 || f.packetIndex + 1 != f.packetCount) return;
            std::vector<WhiteListUpload> uploads = whiteLists_->uploads();
            if (uploads.empty() || !uploads.back().complete) return;
            const WhiteListUpload& u = uploads.back();
            cliSayImportant(label_, "== white list received: %zu bytes, size %s, MD5 %s%s%s", u.data.size(),
                            u.sizeMatches ? "ok" : "WRONG", u.digestMatches ? "ok" : "WRONG",
                            u.savedPath.empty() ? "" : ", saved as ", u.savedPath.c_str());
        });
    }

    // Answers a 'J' frame that lists missing pieces by sending those again and then the last
    // piece. With count 6 and a request for 2 and 4 it sends 2, 4 and 5.
    void resendMissing(Camera& c, const Frame& f) {
        std::vector<uint16_t> missing = missingPieces(f);
        if (f.command != 'J' || missing.empty()) return;
        Transfer t;
        {
            // Copies the transfer and lets go of the lock before sending, so a slow or split send
            // does not hold up the loop, which takes the same mutex.
            std::lock_guard<std::mutex> lock(mutex_);
            t = transfer_;
        }
        // A request for an earlier result is ignored, since only the latest picture is kept.
        if (t.picture == nullptr || f.sequence != t.sequence) return;
        std::set<uint16_t> resent;
        for (uint16_t i : missing) {
            // The head, index 0, and indexes beyond the picture are skipped, which also keeps
            // piecePayload within its valid range.
            if (i < 1 || i >= t.count) continue;
            sendOut(plateFrame(t.sequence, t.count, i, piecePayload(*t.picture, i)));
            resent.insert(i);
        }
        // Goes out after the others because the last piece is what makes the server look for gaps
        // again.
        uint16_t last = static_cast<uint16_t>(t.count - 1);
        sendOut(plateFrame(t.sequence, t.count, last, piecePayload(*t.picture, last)));
        cliSay(label_, "-> 'J' pieces %s sent again, then the last piece %u", listText(resent).c_str(), last);
        (void)c;
    }

    // ---- greeting ---------------------------------------------------------
    bool connectAndGreet() {
        const char* local = localIp_.empty() ? nullptr : localIp_.c_str();
        int64_t deadline = platMonotonicMs() + o_.connectWaitMs;
        cliSay(label_, "connecting to %s:%u%s%s", o_.serverIp.c_str(), o_.port, local ? " from " : "",
               local ? local : "");
        // Tries at least once even with a waiting time of 0, since the deadline is looked at only
        // after a failed attempt.
        while (!cam_.connect(local, o_.port, o_.serverIp.c_str())) {
            if (platMonotonicMs() >= deadline) {
                cliSayImportant(label_, "!! cannot connect to %s:%u", o_.serverIp.c_str(), o_.port);
                return false;
            }
            platSleepMs(50);  // the server may still be starting: try again
        }
        cam_.deviceId = deviceId_;
        cam_.versionText = o_.version;
        installResponders();
        // Noted before the hello goes out, so a 'V' request that arrives at once is still found by
        // waitFor.
        size_t from = cam_.frameCount();
        cliSay(label_, "-> 'C' hello");
        if (!sayHello(cam_, 4)) return lost("hello");
        Frame request;
        if (!cam_.waitFor([](const Frame& f) { return f.command == 'V'; }, o_.replyWaitMs, &request, from)) {
            cliSayImportant(label_, "!! no version request within %d ms: not admitted", o_.replyWaitMs);
            return false;
        }
        if (!deviceId_.empty()) {
            cliSay(label_, "-> 'D' device ID %s", cliShow(deviceId_).c_str());
            if (!sendDeviceId(cam_, deviceId_)) return lost("device ID");
            cliSay(label_, "-> 'F' heartbeat (waiting until the ID is handled)");
            // Waits until the server has handled the ID before the version reply follows. Without
            // an ID this whole step is skipped.
            if (!heartbeatBarrier(cam_, o_.replyWaitMs)) return refused();
        }
        cliSay(label_, "-> 'V' version reply %s", cliShow(o_.version).c_str());
        // Carries the request's own sequence, which ties the reply to that request.
        if (!sendVersionReply(cam_, o_.version, true, request.sequence)) return lost("version reply");
        // The first heartbeat answer proves the reply was handled; the second
        // heartbeat is read on its own, so a refused camera is dropped.
        cliSay(label_, "-> 'F' heartbeat x2 (waiting for the verdict)");
        // The second heartbeat is sent only after the first was answered. If either stays
        // unanswered or the connection closes, the camera counts as refused.
        if (!heartbeatBarrier(cam_, o_.replyWaitMs) || !heartbeatBarrier(cam_, o_.replyWaitMs)) return refused();
        cliSayImportant(label_, "== admitted (version %s%s%s)", cliShow(o_.version).c_str(),
                        deviceId_.empty() ? "" : ", device ID ", cliShow(deviceId_).c_str());
        return true;
    }

    bool lost(const char* what) {
        cliSayImportant(label_, "!! the connection failed while sending the %s", what);
        return false;
    }

    bool refused() {
        // A connection that still stands means the wait ran out; otherwise the server closed it.
        cliSayImportant(label_, "!! not admitted: the server %s",
                        cam_.connected() ? "did not answer" : "closed the connection");
        return false;
    }

    // ---- plate results ------------------------------------------------------
    Bytes pictureFor(int k, const std::string& plate) const {
        // Results take the files in turn: with two files, results 0, 1 and 2 use files 0, 1 and 0.
        // Without files the picture is made for the plate text.
        if (!files_.empty()) return files_[static_cast<size_t>(k) % files_.size()];
        return makeSamplePicture(plate, o_.rect);
    }

    // Sends one plate result; false when the camera should stop.
    bool sendPlate(bool captured) {
        // Scheduled and captured results share this counter, so both advance through the same
        // cycle of texts, colours and files.
        int k = platesSent_++;
        PlateHead head;
        // The modulo needs at least one plate text, and the next line at least one colour.
        head.plate = o_.plateTexts[static_cast<size_t>(k) % o_.plateTexts.size()];
        head.colour = o_.colours[static_cast<size_t>(k) % o_.colours.size()];
        head.confidence = o_.confidence;
        head.headText = o_.headText;
        Bytes picture = pictureFor(k, head.plate);
        // Rounds up, so 2500 bytes make three pieces of 1024, 1024 and 452.
        size_t pieces = (picture.size() + PLATE_PIECE_SIZE - 1) / PLATE_PIECE_SIZE;
        if (pieces == 0 || pieces > 1023) {
            cliSayImportant(label_, "!! picture of %zu bytes cannot be sent (1 to 1,047,552 bytes)", picture.size());
            failures_ += 1;
            // The camera carries on with its schedule; only this result is given up and counted as
            // a problem.
            return true;
        }
        uint16_t count = static_cast<uint16_t>(pieces + 1);
        int64_t now = platTimeNow();
        // The capture time is the sequence; two results never share one.
        uint32_t sequence = static_cast<uint32_t>(now) > lastSequence_ ? static_cast<uint32_t>(now) : lastSequence_ + 1;
        // Remembered so the next result gets a higher number even within the same second: if the
        // clock reads 1000 twice, the results get 1000 and 1001.
        lastSequence_ = sequence;
        {
            // Filled in before the head is sent, because a request for missing pieces is answered
            // from transfer_ and must find this picture there.
            std::lock_guard<std::mutex> lock(mutex_);
            transfer_.sequence = sequence;
            transfer_.count = count;
            transfer_.picture = std::make_shared<const Bytes>(picture);
        }
        // Clears out the answers to earlier results before anything is sent, so the waits below
        // see this result's frames. Capture requests are not lost, as the responder has already
        // counted them.
        cam_.clearFrames();
        cliSay(label_,
               "-> 'J' head #%d%s: plate %s, colour %d (%s), confidence %d, picture %zu bytes in %u pieces, "
               "capture time %s%s",
               k + 1, captured ? " (capture request)" : "", cliShow(head.plate).c_str(), head.colour,
               cliShow(colourName(head.colour)).c_str(), head.confidence, picture.size(), count - 1u,
               timeText(sequence).c_str(), o_.corruptSums ? " [wrong checksums]" : "");
        if (!sendOut(plateFrame(sequence, count, 0, longHeadPayload(head, static_cast<uint32_t>(picture.size())))))
            return lost("plate head");
        bool acked = cam_.waitFor([sequence](const Frame& f) { return isHeadAck(f, sequence); }, o_.replyWaitMs);
        // A missing head acknowledgement is only logged. The pieces still go out, and the
        // completion wait below decides whether the result failed.
        if (!acked && !o_.corruptSums)
            cliSayImportant(label_, "!! no head acknowledgement within %d ms", o_.replyWaitMs);

        // This local set hides the method of the same name, which is why the call further down is
        // written this->lost.
        std::set<uint16_t> lost = o_.losePieces;
        lost.erase(static_cast<uint16_t>(count - 1));  // the last piece asks for the missing ones
        std::set<uint16_t> reallyLost;
        // Numbers beyond this picture have no effect when sending; filtering them keeps the log
        // line to pieces that are really left out.
        for (uint16_t i : lost)
            if (i < count) reallyLost.insert(i);
        cliSay(label_, "-> 'J' pieces 1-%u%s%s", count - 1u,
               reallyLost.empty() ? "" : ", left out on purpose: ", listText(reallyLost).c_str());
        for (uint16_t i = 1; i < count; ++i) {
            // With five pieces the limit is 2, so the connection closes once piece 2 is out. With
            // a single piece it is 0, and the connection closes before any piece.
            if (o_.disconnectMidPicture && i > (count - 1) / 2) {
                cliSayImportant(label_, "!! closing the connection after piece %u of %u (--disconnect-mid-picture)",
                                i - 1u, count - 1u);
                // Closing here is what the option asks for, so no failure is counted; false ends
                // the schedule.
                cam_.close();
                return false;
            }
            if (lost.count(i) != 0) continue;
            if (o_.verbose) cliSay(label_, "-> 'J' piece %u of %u", i, count - 1u);
            if (!sendOut(plateFrame(sequence, count, i, piecePayload(picture, i)))) return this->lost("pieces");
        }
        // Pieces left out above are sent again by resendMissing while this waits, so one wait
        // covers the repair as well.
        bool complete =
            cam_.waitFor([sequence](const Frame& f) { return isCompletionAck(f, sequence); }, o_.replyWaitMs);
        if (complete) {
            delivered_ += 1;
            cliSayImportant(label_, "== plate result #%d delivered (%s, %zu bytes)", k + 1, cliShow(head.plate).c_str(),
                            picture.size());
        } else if (o_.corruptSums) {
            // Without an acknowledgement, a result sent with wrong checksums has done what was
            // wanted and is not counted as a problem.
            cliSayImportant(label_, "== plate result #%d not acknowledged, as expected with wrong checksums", k + 1);
        } else {
            failures_ += 1;
            cliSayImportant(label_, "!! plate result #%d: no completion acknowledgement within %d ms", k + 1,
                            o_.replyWaitMs);
        }
        // A result that was not acknowledged does not stop the camera by itself; only a lost
        // connection does.
        return cam_.connected();
    }

    // ---- a camera that stopped reading -------------------------------------
    void floodUntilDropped(int64_t limitMs) {
        cliSayImportant(label_, "!! no longer reading: flooding time requests until the server drops the camera");
        // Reading stops before the flood begins, so the answers to the time requests stay unread
        // on this side.
        cam_.stopReading(4096);
        StuckFlood flood;
        flood.run(cam_, static_cast<int>(limitMs));
        // Here being dropped is the wanted outcome, and a server that keeps the camera counts as a
        // problem.
        if (flood.dropped()) {
            cliSayImportant(label_, "== the server dropped the camera after %d time requests", flood.sent());
        } else {
            failures_ += 1;
            cliSayImportant(label_, "!! the server kept the camera through %d time requests", flood.sent());
        }
    }

    // ---- the schedule -------------------------------------------------------
    void loop() {
        int64_t start = platMonotonicMs();
        // For this and the times below, -1 means switched off, and every later test checks for it
        // first.
        int64_t end = o_.durationMs >= 0 ? start + o_.durationMs : -1;
        int64_t silentAt = o_.goSilentAfterMs >= 0 ? start + o_.goSilentAfterMs : -1;
        int64_t stuckAt = o_.stopReadingAfterMs >= 0 ? start + o_.stopReadingAfterMs : -1;
        int64_t nextHeartbeat = o_.heartbeatMs > 0 ? start + o_.heartbeatMs : -1;
        // The first scheduled result is due at once; the interval applies from the second one on.
        int64_t nextPlate = start;
        int scheduled = 0;
        bool silent = false;
        for (;;) {
            int64_t now = platMonotonicMs();
            if (end >= 0 && now >= end) {
                cliSay(label_, "== %d ms are over", o_.durationMs);
                return;
            }
            if (!cam_.connected()) {
                if (silent)
                    cliSayImportant(label_, "== the server closed the connection after %lld ms of silence",
                                    static_cast<long long>(now - silentAt));
                else cliSayImportant(label_, "!! the server closed the connection");
                // Being dropped while silent is expected; being dropped at any other time is a
                // problem.
                if (!silent) failures_ += 1;
                return;
            }
            // The flood gets the time left until the end, or ten minutes when the run has no set
            // duration.
            if (stuckAt >= 0 && now >= stuckAt) return floodUntilDropped(end >= 0 ? end - now : 600000);
            if (!silent && silentAt >= 0 && now >= silentAt) {
                cliSayImportant(label_, "!! going silent: no heartbeats, results or answers from now on");
                // Takes away the command, resend and white-list answers along with the logging, so
                // just the logging responder added next remains.
                cam_.clearResponders();
                cam_.addResponder([this](Camera&, const Frame& f) {
                    cliSay(label_, "<- %s (not answered: silent)", describeServerFrame(f).c_str());
                });
                silent = true;
            }
            if (!silent) {
                int captures;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // Takes the whole count and resets it under the lock, then sends without it,
                    // because sendPlate locks mutex_ itself.
                    captures = captureRequests_;
                    captureRequests_ = 0;
                }
                for (int i = 0; i < captures; ++i)
                    if (!sendPlate(true)) return;
                // Only timed results count towards the requested number; results for capture
                // requests come on top.
                if (scheduled < o_.plates && now >= nextPlate) {
                    scheduled += 1;
                    if (!sendPlate(false)) return;
                    // Measured from the end of the result just sent, so a slow transfer pushes
                    // later results back instead of bunching them.
                    nextPlate = platMonotonicMs() + o_.intervalMs;
                }
                if (nextHeartbeat >= 0 && platMonotonicMs() >= nextHeartbeat) {
                    if (!sendHeartbeat()) continue;  // the connection check above reports it
                    nextHeartbeat += o_.heartbeatMs;
                    // After a long transfer the heartbeats that fell due meanwhile are dropped and
                    // the period starts afresh.
                    if (nextHeartbeat < platMonotonicMs()) nextHeartbeat = platMonotonicMs() + o_.heartbeatMs;
                }
                bool platesDone = scheduled >= o_.plates;
                // With neither a duration nor a silence set, the run is over once its results are
                // sent. With 0 plates this does not apply, and the camera stays on with
                // heartbeats.
                if (end < 0 && silentAt < 0 && o_.plates > 0 && platesDone) return;
            }
            // Wait for the next event, a capture request, or 200 ms at most
            // (the connection is looked at again then).
            int64_t wakeAt = platMonotonicMs() + 200;
            // Entries of -1 are skipped. Events a silent camera no longer acts on are turned into
            // -1, since their times would soon lie in the past and keep the loop spinning without
            // a pause.
            for (int64_t t : {end, stuckAt, silent ? -1 : silentAt, silent ? -1 : nextHeartbeat,
                              (!silent && scheduled < o_.plates) ? nextPlate : -1})
                if (t >= 0 && t < wakeAt) wakeAt = t;
            int64_t waitMs = wakeAt - platMonotonicMs();
            if (waitMs > 0) {
                std::unique_lock<std::mutex> lock(mutex_);
                // The predicate is tested before sleeping, so a capture request counted just
                // before this line is not slept through.
                wake_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return captureRequests_ > 0; });
            }
        }
    }

    const CliOptions& o_;
    const std::vector<Bytes>& files_;
    std::string localIp_, deviceId_, label_;
    Camera cam_;
    std::shared_ptr<WhiteListReceiver> whiteLists_;
    // Guards captureRequests_ and transfer_, the two fields that both the loop and the responders
    // use.
    std::mutex mutex_;
    std::condition_variable wake_;
    int captureRequests_ = 0;
    Transfer transfer_;
    int platesSent_ = 0;
    uint32_t lastSequence_ = 0;
    int failures_ = 0;
    int delivered_ = 0;
};

// Reads every picture once for all cameras to share. It stops at the first one that comes back
// empty, and the caller then gives up before any camera connects.
bool loadFiles(const CliOptions& o, std::vector<Bytes>* out) {
    for (const std::string& path : o.pictureFiles) {
        Bytes picture = loadPicture(path);
        if (picture.empty()) {
            std::fprintf(stderr, "camsim: cannot read the picture %s\n", path.c_str());
            return false;
        }
        // A picture that already has a trailer keeps its own; otherwise one with the configured
        // rectangle is appended.
        if (o.addTrailer && !hasTrailer(picture)) {
            Bytes trailer = makeTrailer(2, trailerLengthFor(2), o.rect);
            picture.insert(picture.end(), trailer.begin(), trailer.end());
        }
        out->push_back(picture);
    }
    return true;
}

int writeSample(const CliOptions& o) {
    std::string plate = o.plateTexts.empty() ? std::string("京A12345") : o.plateTexts[0];
    Bytes picture = makeSamplePicture(plate, o.rect);
    FILE* f = platFileOpen(o.writeSample.c_str(), "wb");
    // A short write counts as a failure like a file that would not open. The handle is closed on
    // both paths, and the result serves as the exit status.
    if (f == nullptr || std::fwrite(picture.data(), 1, picture.size(), f) != picture.size()) {
        if (f != nullptr) std::fclose(f);
        std::fprintf(stderr, "camsim: cannot write %s\n", o.writeSample.c_str());
        return 1;
    }
    std::fclose(f);
    std::printf("wrote %s: %zu bytes (JPEG %d x %d with a trailer, plate %s)\n", o.writeSample.c_str(), picture.size(),
                SAMPLE_WIDTH, SAMPLE_HEIGHT, cliShow(plate).c_str());
    return 0;
}

}  // namespace

int runCamsim(int argc, char** argv) {
    CliOptions o;
    int parsed = parseCliOptions(argc, argv, &o);
    // A parse result of 1 ends the program with success and nothing run; any other non-zero result
    // gives status 2.
    if (parsed == 1) return 0;
    if (parsed != 0) return 2;
    // Writing a sample is a job of its own: the program ends here without connecting any camera.
    if (!o.writeSample.empty()) return writeSample(o);
    cliSetQuiet(o.quiet);
    std::vector<Bytes> files;
    if (!loadFiles(o, &files)) return 2;
    // The folder is made before the cameras start, so a path that cannot be created ends the
    // program at once.
    if (!o.whitelistDir.empty() && !platFolderExists(o.whitelistDir.c_str()) &&
        platCreateFolder(o.whitelistDir.c_str()) != PLAT_OK) {
        std::fprintf(stderr, "camsim: cannot create the folder %s\n", o.whitelistDir.c_str());
        return 2;
    }
    std::vector<std::unique_ptr<CameraRun>> runs;
    runs.reserve(static_cast<size_t>(o.cameras));
    for (int i = 0; i < o.cameras; ++i) runs.emplace_back(new CameraRun(o, i, files));
    std::vector<std::thread> threads;
    threads.reserve(runs.size());
    // Each thread holds a reference to an element of runs, so runs must not grow or shrink until
    // the threads are joined.
    for (auto& r : runs) threads.emplace_back([&r] { r->run(); });
    for (std::thread& t : threads) t.join();
    int failures = 0, delivered = 0;
    for (auto& r : runs) {
        failures += r->failures();
        delivered += r->delivered();
    }
    cliSayImportant("camsim", "== done: %d camera(s), %d plate result(s) delivered, %d problem(s)", o.cameras,
                    delivered, failures);
    // Status 0 means no camera reported a problem and 1 that at least one did; 2 is kept for bad
    // options, pictures or folders.
    return failures == 0 ? 0 : 1;
}

}  // namespace camsim

int main(int argc, char** argv) { return camsim::runCamsim(argc, argv); }
