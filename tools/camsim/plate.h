// camsim plate results: pictures with a trailer, 'J' heads and pieces,
// lost pieces and their resending.
//
// A result travels as one head (packetIndex 0, packetCount 1 + pieces,
// sequence = capture time) and pieces 1..n of 1,024 bytes. The library
// answers the head with 00, the last piece with an empty payload when the
// picture is complete, or with a list of missing pieces (index big-endian,
// then 01, three bytes each).
//
//   camsim::Bytes picture = camsim::makePicture(2500, {10, 20, 30, 40});
//   camsim::PlateTransfer t(cam, 1700000000, picture);
//   t.answerMissingPieces();            // resend what the library asks for
//   t.sendLongHead(camsim::PlateHead{});
//   t.sendPieces({2});                  // piece 2 is lost on the way
#ifndef CAMSIM_PLATE_H
#define CAMSIM_PLATE_H

#include <array>
#include <memory>
#include <set>
#include <string>

#include "camsim/camsim.h"

namespace camsim {

enum { PLATE_PIECE_SIZE = 1024, PLATE_LONG_HEAD_SIZE = 65 };

typedef std::array<int32_t, 4> PlateRect;

// JPEG-shaped bytes of exactly `size` (>= 6): FF D8 FF E0, filler that holds
// no FF D9 and no "VAVADED", FF D9. Filler depends on seed.
Bytes makeJpeg(size_t size, uint32_t seed = 1);
// A trailer block: body of bodyLength bytes (coordinates big-endian at body
// offsets 24..39, the rest filler), L, the version byte, "VAVADED".
// bodyLength below 40 leaves the coordinates out.
Bytes makeTrailer(int version, uint32_t bodyLength, const PlateRect& rect);
// The body length the library expects for a version (40, 51, 61, else 70).
uint32_t trailerLengthFor(int version);
// JPEG data followed by a trailer of the version's length; exactly
// totalSize bytes (the JPEG part takes what the trailer leaves).
Bytes makePicture(size_t totalSize, const PlateRect& rect, int version = 2, uint32_t seed = 1);
// A picture read from a file; empty when it cannot be read.
Bytes loadPicture(const std::string& path);

// The plate fields of a long head.
struct PlateHead {
    std::string headText = "HEADTEXT";  // up to 28 bytes
    int colour = 3;                     // 1 white .. 5 green
    std::string plate = "ABC123";       // up to 15 bytes (GBK)
    int confidence = 95;
    int headCode = 0;
};
// The 65-byte payload of a long head announcing pictureSize.
Bytes longHeadPayload(const PlateHead& head, uint32_t pictureSize);
// A short head of `length` bytes; from 21 bytes on it carries the size at
// bytes 17..20.
Bytes shortHeadPayload(uint32_t pictureSize, size_t length = 21);

// One plate result of one camera: the head and the pieces of its picture.
class PlateTransfer {
  public:
    PlateTransfer(Camera& camera, uint32_t sequence, const Bytes& picture);

    uint16_t packetCount() const { return packetCount_; }  // 1 + pieces
    uint16_t pieceCount() const { return static_cast<uint16_t>(packetCount_ - 1); }
    uint32_t sequence() const { return sequence_; }
    const Bytes& picture() const { return *picture_; }
    // Tests may announce a different count than the picture fills.
    void setPacketCount(uint16_t count) { packetCount_ = count; }

    bool sendLongHead(const PlateHead& head);
    bool sendShortHead(size_t length = 21);
    // Piece index (1..pieceCount) as the frame that carries it.
    Bytes pieceFrame(uint16_t index) const;
    bool sendPiece(uint16_t index);
    // Pieces 1..pieceCount in order, leaving out the lost ones.
    bool sendPieces(const std::set<uint16_t>& lost = {});

    // The head, then waits (timeoutMs) for the library's answer to it.
    bool sendHeadAndAwaitAck(const PlateHead& head, int timeoutMs);
    // A whole plate result: the head and its answer, every piece, then the
    // answer that the picture is complete. False when a send fails or an
    // answer does not come within timeoutMs.
    bool sendWhole(const PlateHead& head, int timeoutMs);

    // Installs a responder on the camera: when the library answers a last
    // piece of this transfer with a missing-piece list, the listed pieces
    // are sent again, then the last piece. Stays active while the camera
    // keeps its responders (Camera::clearResponders removes it).
    void answerMissingPieces();

    // The frames of a whole transfer in one byte string (head + pieces):
    // seeds for the stream fuzzer and for batched sends.
    Bytes encodeAll(const Bytes& headPayload, const std::set<uint16_t>& lost = {}) const;

  private:
    Camera& camera_;
    uint32_t sequence_;
    std::shared_ptr<const Bytes> picture_;
    uint16_t packetCount_;
};

// The library's answer kinds to a 'J' frame of a transfer.
bool isHeadAck(const Frame& f, uint32_t sequence);        // 'J', index 0, payload 00
bool isCompletionAck(const Frame& f, uint32_t sequence);  // 'J', index > 0, empty
// The piece indexes a missing-piece request lists (empty for other frames).
std::vector<uint16_t> missingPieces(const Frame& f);

}  // namespace camsim

#endif
