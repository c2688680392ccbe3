// camsim plate results: pictures, heads, pieces and resending.
#include "camsim/plate.h"

#include <algorithm>
#include <cstdio>

namespace camsim {

Bytes makeJpeg(size_t size, uint32_t seed) {
    if (size < 6) size = 6;
    Bytes b;
    b.reserve(size);
    b.push_back(0xFF);
    b.push_back(0xD8);
    b.push_back(0xFF);
    b.push_back(0xE0);
    // Unsigned arithmetic wraps modulo 2^32, so a given seed yields the same filler on every
    // platform.
    uint32_t state = seed * 2654435761u + 12345u;
    // Stops two bytes short to leave room for the end marker. At the minimum size of 6 the four
    // opening bytes already reach that limit, so there is no filler.
    while (b.size() < size - 2) {
        state = state * 1103515245u + 12345u;
        uint8_t v = static_cast<uint8_t>(state >> 16);
        // No FF in the filler: no end marker and no escape-free stretch of
        // "VAVADED" can appear ('V' is kept out as well).
        if (v == 0xFF) v = 0xFE;
        if (v == 'V') v = 'v';
        b.push_back(v);
    }
    b.push_back(0xFF);
    b.push_back(0xD9);
    return b;
}

uint32_t trailerLengthFor(int version) {
    switch (version) {
    case 0: return 40;
    case 1: return 51;
    case 2: return 61;
    default: return 70;
    }
}

Bytes makeTrailer(int version, uint32_t bodyLength, const PlateRect& rect) {
    Bytes b;
    for (uint32_t i = 0; i < bodyLength; ++i) b.push_back(static_cast<uint8_t>(0x30 + i % 10));
    // The four coordinates take 16 bytes from offset 24 and end at 40, so a shorter body has no
    // room for them and keeps plain filler.
    if (bodyLength >= 40) {
        for (int k = 0; k < 4; ++k) {
            // Converted to unsigned so that the shifts are well defined for negative coordinates
            // too: -1 is written as FF FF FF FF.
            uint32_t v = static_cast<uint32_t>(rect[static_cast<size_t>(k)]);
            for (int j = 0; j < 4; ++j)
                b[static_cast<size_t>(24 + 4 * k + j)] = static_cast<uint8_t>(v >> (24 - 8 * j));
        }
    }
    putU32(b, bodyLength);
    b.push_back(static_cast<uint8_t>(version));
    const char tag[] = "VAVADED";
    // The array holds eight bytes with its terminating zero; only the seven letters belong in the
    // trailer.
    b.insert(b.end(), tag, tag + 7);
    return b;
}

Bytes makePicture(size_t totalSize, const PlateRect& rect, int version, uint32_t seed) {
    Bytes trailer = makeTrailer(version, trailerLengthFor(version), rect);
    // The comparison comes before the subtraction because size_t would wrap below zero. For
    // version 2 the trailer has 61 + 4 + 1 + 7 = 73 bytes, so a total of 2500 leaves 2427 for the
    // JPEG part.
    size_t jpeg = totalSize > trailer.size() + 6 ? totalSize - trailer.size() : 6;
    Bytes b = makeJpeg(jpeg, seed);
    b.insert(b.end(), trailer.begin(), trailer.end());
    // Reached when the total is too small for both parts. The cut is made at the end, so the
    // closing tag is the first thing lost.
    if (b.size() > totalSize && totalSize >= 6) b.resize(totalSize);
    return b;
}

Bytes loadPicture(const std::string& path) {
    Bytes b;
    FILE* f = platFileOpen(path.c_str(), "rb");
    if (f == nullptr) return b;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) b.insert(b.end(), buffer, buffer + n);
    std::fclose(f);
    return b;
}

// Longer text is cut at width, and text that fills the field gets no terminator. Shorter text
// leaves the rest of the field as it was, zero in a fresh payload. The caller makes sure that
// offset + width fits in b.
static void putText(Bytes& b, size_t offset, const std::string& text, size_t width) {
    for (size_t i = 0; i < width && i < text.size(); ++i) b[offset + i] = static_cast<uint8_t>(text[i]);
}

Bytes longHeadPayload(const PlateHead& head, uint32_t pictureSize) {
    Bytes b(PLATE_LONG_HEAD_SIZE, 0);
    putText(b, 1, head.headText, 28);
    b[29] = static_cast<uint8_t>(head.colour);
    putText(b, 30, head.plate, 15);
    // High byte first: 95 becomes 00 5F.
    b[45] = static_cast<uint8_t>(head.confidence >> 8);
    b[46] = static_cast<uint8_t>(head.confidence);
    b[47] = static_cast<uint8_t>(head.headCode);
    // The size fills bytes 61..64, the last four of the payload; 2500 becomes 00 00 09 C4.
    for (int j = 0; j < 4; ++j) b[static_cast<size_t>(61 + j)] = static_cast<uint8_t>(pictureSize >> (24 - 8 * j));
    return b;
}

Bytes shortHeadPayload(uint32_t pictureSize, size_t length) {
    Bytes b(length, 0);
    if (length >= 21)
        for (int j = 0; j < 4; ++j) b[static_cast<size_t>(17 + j)] = static_cast<uint8_t>(pictureSize >> (24 - 8 * j));
    return b;
}

// The picture is copied once into shared, constant storage, which responders can hold on to. The
// camera is only referenced and must outlive the transfer.
PlateTransfer::PlateTransfer(Camera& camera, uint32_t sequence, const Bytes& picture)
    : camera_(camera), sequence_(sequence), picture_(std::make_shared<const Bytes>(picture)) {
    // Rounds up: 2500 bytes give 3 pieces and a packet count of 4 with the head. An empty picture
    // gives no pieces and a count of 1.
    size_t pieces = (picture.size() + PLATE_PIECE_SIZE - 1) / PLATE_PIECE_SIZE;
    packetCount_ = static_cast<uint16_t>(std::min<size_t>(pieces + 1, 0xFFFF));
}

bool PlateTransfer::sendLongHead(const PlateHead& head) {
    return camera_.sendFrame(sequence_, 'J', packetCount_, 0,
                             longHeadPayload(head, static_cast<uint32_t>(picture_->size())));
}

bool PlateTransfer::sendShortHead(size_t length) {
    return camera_.sendFrame(sequence_, 'J', packetCount_, 0,
                             shortHeadPayload(static_cast<uint32_t>(picture_->size()), length));
}

// The frame of piece `index` of a picture; pieces past the picture's end
// are empty.
static Bytes encodePiece(uint32_t sequence, uint16_t count, uint16_t index, const Bytes& picture) {
    // Indexes start at 1 because 0 is the head. Piece 3 of a 2500-byte picture starts at 2048 and
    // carries the remaining 452 bytes.
    size_t offset = static_cast<size_t>(index - 1) * PLATE_PIECE_SIZE;
    size_t n = offset < picture.size() ? std::min<size_t>(PLATE_PIECE_SIZE, picture.size() - offset) : 0;
    const uint8_t* data = n > 0 ? picture.data() + offset : nullptr;
    return encodeFrame(sequence, 'J', count, index, data, n);
}

Bytes PlateTransfer::pieceFrame(uint16_t index) const { return encodePiece(sequence_, packetCount_, index, *picture_); }

bool PlateTransfer::sendPiece(uint16_t index) { return camera_.sendRaw(pieceFrame(index)); }

bool PlateTransfer::sendPieces(const std::set<uint16_t>& lost) {
    for (uint16_t i = 1; i < packetCount_; ++i) {
        // A lost piece is skipped without counting as a failure, and the packet count in the other
        // frames still includes it.
        if (lost.count(i) != 0) continue;
        if (!sendPiece(i)) return false;
    }
    return true;
}

bool PlateTransfer::sendHeadAndAwaitAck(const PlateHead& head, int timeoutMs) {
    uint32_t sequence = sequence_;
    // Taken before the head goes out, so that an answer arriving before the wait starts is not
    // missed.
    size_t from = camera_.frameCount();
    return sendLongHead(head) &&
           camera_.waitFor([sequence](const Frame& f) { return isHeadAck(f, sequence); }, timeoutMs, nullptr, from);
}

bool PlateTransfer::sendWhole(const PlateHead& head, int timeoutMs) {
    uint32_t sequence = sequence_;
    if (!sendHeadAndAwaitAck(head, timeoutMs)) return false;
    // A new starting point, again taken before sending. The timeout applies afresh to this wait,
    // so the two waits together can last twice timeoutMs.
    size_t from = camera_.frameCount();
    return sendPieces() && camera_.waitFor([sequence](const Frame& f) { return isCompletionAck(f, sequence); },
                                           timeoutMs, nullptr, from);
}

void PlateTransfer::answerMissingPieces() {
    uint32_t sequence = sequence_;
    uint16_t count = packetCount_;
    // The responder captures values and a share of the picture instead of this, so it stays valid
    // after the transfer is destroyed. The count is fixed here; a later setPacketCount does not
    // reach it.
    std::shared_ptr<const Bytes> picture = picture_;
    camera_.addResponder([sequence, count, picture](Camera& cam, const Frame& f) {
        if (f.sequence != sequence || f.command != 'J' || f.packetIndex == 0) return;
        std::vector<uint16_t> missing = missingPieces(f);
        // A completion answer has an empty payload and so an empty list, which ends the exchange
        // here.
        if (missing.empty()) return;
        for (uint16_t i : missing)
            if (i >= 1 && i < count) cam.sendRaw(encodePiece(sequence, count, i, *picture));
        // The last piece goes out again because it is the one that prompts the library's verdict.
        // With a count of 4 and piece 2 missing, pieces 2 and 3 are sent.
        cam.sendRaw(encodePiece(sequence, count, static_cast<uint16_t>(count - 1), *picture));
    });
}

Bytes PlateTransfer::encodeAll(const Bytes& headPayload, const std::set<uint16_t>& lost) const {
    Bytes all = encodeFrame(sequence_, 'J', packetCount_, 0, headPayload);
    for (uint16_t i = 1; i < packetCount_; ++i) {
        if (lost.count(i) != 0) continue;
        Bytes piece = pieceFrame(i);
        all.insert(all.end(), piece.begin(), piece.end());
    }
    return all;
}

bool isHeadAck(const Frame& f, uint32_t sequence) {
    return f.command == 'J' && f.sequence == sequence && f.packetIndex == 0 && f.payload.size() == 1 &&
           f.payload[0] == 0;
}

bool isCompletionAck(const Frame& f, uint32_t sequence) {
    return f.command == 'J' && f.sequence == sequence && f.packetIndex > 0 && f.payload.empty();
}

std::vector<uint16_t> missingPieces(const Frame& f) {
    std::vector<uint16_t> list;
    // An empty payload passes the length test and simply yields an empty list.
    if (f.command != 'J' || f.packetIndex == 0 || f.payload.size() % 3 != 0) return list;
    for (size_t i = 0; i + 2 < f.payload.size(); i += 3)
        if (f.payload[i + 2] == 1) list.push_back(getU16(&f.payload[i]));
    return list;
}

}  // namespace camsim
