// Plate results: the 'J' head and the numbered pieces of its picture.
//
// Per camera: idle -> a head starts a picture (buffer of the announced size)
// -> pieces fill it -> the last piece completes it (delivered, back
// to idle) or asks for the pieces still missing (stays in progress). A head
// with a new sequence while a picture is in progress delivers the unfinished
// one first; the same sequence means the camera repeated the head, and the
// unfinished picture is dropped.
//
// Everything here runs on the receive thread, except the delivery itself
// (filing, the callback, its log line), which runs there too or, with the
// delivery thread on, on that thread (server/delivery.h). The application's
// callback is called with no lock held and with the picture already
// detached from the slot (texts copied into the delivery, buffer owned by
// it), so the callback may call any export, SocketClose included.
#include "results/plate_result.h"

#include <cstring>

#include "DURIRera.h"
#include "link/codec.h"
#include "link/fields.h"
#include "link/sender.h"
#include "log/log.h"
#include "results/archive.h"
#include "results/picture_pool.h"
#include "results/trailer.h"
#include "table/callbacks.h"
#include "table/client_table.h"
#include "table/delivery.h"

// pieceReceived[i] holds two marks: piece i arrived whole, and the part of
// the picture that piece i covers (bytes (i - 1) * 1,024 on) holds what the
// pieces wrote there. The buffer is not cleared when it is made: a part that
// no piece filled is cleared before delivery, so the application sees zeros
// there, as in a buffer cleared from the start.
enum { PIECE_RECEIVED = 1, PIECE_FILLED = 2 };

enum {
    LONG_HEAD_SIZE = 65,
    SHORT_HEAD_MIN = 21,     // bytes 17 to 20 hold the size
    MISSING_LIST_MAX = 341,  // 3 bytes each in a 1,024-byte list
    MISSING_LIST_SIZE = 1024
};

// Answers a 'J' message with its header echoed.
static void answer(const LinkMessage* request, ClientSlot* slot, uint8_t* payload, uint16_t length) {
    LinkMessage reply = answerMessage(request, payload, length);
    sendLinkMessage(&reply, &slot->link.peer);
}

// Back to idle: the picture record cleared, its buffer given back.
void releasePicture(ClientSlot* slot) {
    givePictureBuffer(slot->plate.picture.buffer);
    slot->plate.picture = PictureInProgress{};
}

// Clears every part of the picture that no piece filled.
static void clearUnfilledParts(ClientSlot* slot) {
    if (slot->plate.picture.buffer == nullptr) return;
    uint32_t size = slot->plate.pictureSize;
    for (uint32_t part = 0; static_cast<uint64_t>(part) * PICTURE_PIECE_SIZE < size; ++part) {
        if (slot->plate.picture.pieceReceived[part + 1] & PIECE_FILLED) continue;
        uint32_t from = part * PICTURE_PIECE_SIZE;
        uint32_t n = size - from < static_cast<uint32_t>(PICTURE_PIECE_SIZE)
                         ? size - from
                         : static_cast<uint32_t>(PICTURE_PIECE_SIZE);
        std::memset(slot->plate.picture.buffer + from, 0, n);
    }
}

// Everything one delivery hands to the application, taken off the slot.
static void takeDelivery(ClientSlot* slot, PlateItem* d) {
    clearUnfilledParts(slot);
    std::snprintf(d->camera, sizeof d->camera, "%s", cameraName(slot));
    std::memcpy(d->plateText, slot->plate.plateText, sizeof d->plateText);
    std::memcpy(d->headText, slot->plate.headText, sizeof d->headText);
    d->plateText[sizeof d->plateText - 1] = '\0';
    d->headText[sizeof d->headText - 1] = '\0';
    d->picture = slot->plate.picture.buffer;
    d->size = d->picture != nullptr ? slot->plate.pictureSize : 0;
    // An archive path is under 400 bytes (root, day, camera, hour, name).
    size_t pathLength = d->picture != nullptr ? strnlen(slot->plate.picture.path, sizeof d->picturePath - 1) : 0;
    std::memcpy(d->picturePath, slot->plate.picture.path, pathLength);
    d->picturePath[pathLength] = '\0';
    d->plateColour = slot->plate.plateColour;
    d->confidence = slot->plate.confidence;
    d->headCode = slot->plate.headCode;
    d->captureTime = slot->plate.pictureSequence;
    slot->plate.picture.buffer = nullptr;  // the delivery gives it back
    releasePicture(slot);
}

// Files the picture, reads its trailer, hands it to the application and logs
// the result; then gives the buffer back. Runs on the receive thread, or on
// the delivery thread when it is on (table/delivery.h).
static void runPlateDelivery(DeliveryItem* item) {
    PlateItem& d = item->u.plate;
    // The application is handed a path only when the file is there.
    int filed = writePictureFile(d.picture, d.size, d.picturePath, sizeof d.picturePath);
    if (filed == -3 || filed == -4) {
        writeLogLine(LOG_ERROR, LOG_CLIENT, "Recv(%s):图片保存失败(%s):%s\n", d.camera,
                     filed == -3 ? "无法创建文件" : "写入不完整", d.picturePath);
        d.picturePath[0] = '\0';
    }
    PictureTrailer trailer;
    parsePictureTrailer(d.picture, d.size, &trailer);

    RecvImageCallback callback = recvImageCallback.load();
    if (callback != nullptr) {
        const int32_t* c = trailer.coordinates;
        callback(d.camera, d.picture, static_cast<int>(d.size), d.picturePath, d.plateColour, d.plateText, d.confidence,
                 d.headText, d.headCode, c[0], c[1], c[2], c[3]);
        PlatLocalTime t;
        if (platLocalFromSeconds(d.captureTime, &t) != PLAT_OK) std::memset(&t, 0, sizeof t);
        char timeText[32];
        std::snprintf(timeText, sizeof timeText, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                      t.minute, t.second);
        writeLogLine(LOG_INFO, LOG_CLIENT, "Recv(%s):车牌:%s,颜色:%s,可信度:%d,抓拍时间戳:%s,车牌坐标:{%d,%d,%d,%d}\n",
                     d.camera, d.plateText, plateColourName(d.plateColour), d.confidence, timeText, c[0], c[1], c[2],
                     c[3]);
    }
    givePictureBuffer(d.picture);
}

// Hands the picture in progress over for delivery. answerTo: the last piece
// whose completion answer waits for the callback (null: none waits).
static void deliverPicture(ClientSlot* slot, const LinkMessage* answerTo = nullptr) {
    DeliveryItem item;
    std::memset(&item, 0, sizeof item);
    item.kind = DELIVERY_PLATE;
    item.run = runPlateDelivery;
    takeDelivery(slot, &item.u.plate);
    if (answerTo != nullptr) {
        platMutexLock(&tableLock);
        slot->plate.answerWaiting = 1;
        slot->plate.answerSequence = answerTo->sequence;
        platMutexUnlock(&tableLock);
        item.answer.connection = slot->link.connectionNumber;
        item.answer.sequence = answerTo->sequence;
        item.answer.packetCount = answerTo->packetCount;
        item.answer.packetIndex = answerTo->packetIndex;
    }
    // The answers so far (the completion's among them, unless it waits for
    // the callback) leave before the file and the application, which may
    // take long.
    sendHeldFrames(&slot->link.peer);
    deliver(&item);
}

// The long head, the payload of packet 0 of exactly 65 bytes (numbers
// big-endian):
//
//   0    1 ....... 28  29      30 ...... 44  45  46     47      48 ... 60  61 .... 64
//   +---+------------+------+------------+-------------+--------+---------+----------+
//   | - | head text  |colour| plate text | confidence  |headCode|    -    | picture  |
//   |   | (headText) |      |            | (unsigned)  |        |         | size     |
//   +---+------------+------+------------+-------------+--------+---------+----------+
//
// "-" is not interpreted. A head of any other length (21 bytes at least)
// is short: only bytes 17 to 20, the picture size, are read, and the plate
// fields keep the values of the camera's previous long head.
enum {
    HEAD_TEXT_AT = 1,
    HEAD_TEXT_LENGTH = 28,  // headText
    HEAD_COLOUR_AT = 29,    // one byte
    HEAD_PLATE_AT = 30,
    HEAD_PLATE_LENGTH = 15,   // plateText
    HEAD_CONFIDENCE_AT = 45,  // unsigned 16 bits
    HEAD_CODE_AT = 47,        // one byte
    HEAD_SIZE_AT = 61,        // unsigned 32 bits
    SHORT_HEAD_SIZE_AT = 17   // the short head's size
};

static void readLongHead(const uint8_t* p, ClientSlot* slot) {
    std::memcpy(slot->plate.headText, p + HEAD_TEXT_AT, HEAD_TEXT_LENGTH);
    slot->plate.headText[HEAD_TEXT_LENGTH] = '\0';
    slot->plate.plateColour = p[HEAD_COLOUR_AT];
    std::memcpy(slot->plate.plateText, p + HEAD_PLATE_AT, HEAD_PLATE_LENGTH);
    slot->plate.plateText[HEAD_PLATE_LENGTH] = '\0';
    slot->plate.confidence = readBigU16(p + HEAD_CONFIDENCE_AT);
    slot->plate.headCode = p[HEAD_CODE_AT];
    slot->plate.pictureSize = readBigU32(p + HEAD_SIZE_AT);
}

static void handleHead(const LinkMessage* message, ClientSlot* slot) {
    uint16_t length = message->payloadLength;
    const uint8_t* p = message->payload;
    if (length != LONG_HEAD_SIZE && length < SHORT_HEAD_MIN) {
        // No size: acknowledged, and the picture in progress (if any) goes on.
        uint8_t zero = 0;
        answer(message, slot, &zero, 1);
        return;
    }
    if (slot->plate.picture.inProgress == 1) {
        if (message->sequence != slot->plate.pictureSequence) deliverPicture(slot);
        else releasePicture(slot);  // the camera repeated the head
    }

    slot->plate.pictureSize = 0;
    if (length == LONG_HEAD_SIZE) readLongHead(p, slot);
    else slot->plate.pictureSize = readBigU32(p + SHORT_HEAD_SIZE_AT);

    releasePicture(slot);
    slot->plate.picture.inProgress = 1;
    slot->plate.pictureSequence = message->sequence;
    uint8_t zero = 0;
    answer(message, slot, &zero, 1);

    // A head announcing more than the pieces can fill is treated like a
    // failed allocation: the transfer goes on without a buffer.
    uint32_t size = slot->plate.pictureSize;
    if (size == 0 || size > PICTURE_BUFFER_LIMIT) return;
    slot->plate.picture.buffer = takePictureBuffer(size);
    if (slot->plate.picture.buffer == nullptr) return;
    buildPicturePath(slot);
}

// Fills the missing-piece list (index big-endian, then 01, ascending);
// returns its length in bytes.
static uint16_t listMissingPieces(const ClientSlot* slot, int packetCount, uint8_t* list) {
    int last = packetCount - 2;
    if (last > PICTURE_MAX_PACKETS - 1) last = PICTURE_MAX_PACKETS - 1;
    int entries = 0;
    for (int i = 1; i <= last && entries < MISSING_LIST_MAX; ++i) {
        if (slot->plate.picture.pieceReceived[i] & PIECE_RECEIVED) continue;
        uint8_t* entry = list + static_cast<ptrdiff_t>(entries) * 3;
        entry[0] = static_cast<uint8_t>(i >> 8);
        entry[1] = static_cast<uint8_t>(i);
        entry[2] = 1;
        ++entries;
    }
    return static_cast<uint16_t>(entries * 3);
}

uint8_t* pieceDestination(const ClientSlot* slot, uint16_t index, uint16_t length) {
    if (slot->plate.picture.inProgress != 1 || slot->plate.picture.buffer == nullptr) return nullptr;
    if (index < 1 || index >= PICTURE_MAX_PACKETS || length < 1 || length > PICTURE_PIECE_SIZE) return nullptr;
    if (slot->plate.picture.pieceReceived[index] & PIECE_FILLED) return nullptr;
    uint64_t offset = static_cast<uint64_t>(index - 1) * PICTURE_PIECE_SIZE;
    if (offset + static_cast<uint64_t>(length) > slot->plate.pictureSize) return nullptr;
    return slot->plate.picture.buffer + offset;
}

// Writes n bytes of a whole piece at offset (the start of its part). Every
// part the bytes reach is marked filled; the rest of the last one is
// cleared first when nothing filled it before.
static void fillPicture(ClientSlot* slot, uint32_t offset, const uint8_t* payload, uint32_t n) {
    if (n == 0) return;
    uint8_t* at = slot->plate.picture.buffer + offset;
    uint32_t end = offset + n;
    uint32_t first = offset / PICTURE_PIECE_SIZE;
    uint32_t last = (end - 1) / PICTURE_PIECE_SIZE;
    uint32_t lastEnd = (last + 1) * PICTURE_PIECE_SIZE;
    if (lastEnd > slot->plate.pictureSize) lastEnd = slot->plate.pictureSize;
    if (!(slot->plate.picture.pieceReceived[last + 1] & PIECE_FILLED) && end < lastEnd)
        std::memset(slot->plate.picture.buffer + end, 0, lastEnd - end);
    for (uint32_t part = first; part <= last; ++part) slot->plate.picture.pieceReceived[part + 1] |= PIECE_FILLED;
    if (payload != at) std::memcpy(at, payload, n);  // a piece unescaped in place is there already
}

// Whether the completion answer of this sequence waits for its callback.
static bool answerStillWaits(const ClientSlot* slot, uint32_t sequence) {
    platMutexLock(&tableLock);
    bool waits = slot->plate.answerWaiting != 0 && slot->plate.answerSequence == sequence;
    platMutexUnlock(&tableLock);
    return waits;
}

static void handlePiece(const LinkMessage* message, ClientSlot* slot) {
    int index = message->packetIndex;
    int count = message->packetCount;
    if (slot->plate.picture.inProgress == 1 && index < PICTURE_MAX_PACKETS) {
        slot->plate.picture.pieceReceived[index] |= PIECE_RECEIVED;
        uint64_t offset = static_cast<uint64_t>(index - 1) * PICTURE_PIECE_SIZE;
        if (slot->plate.picture.buffer != nullptr && offset < slot->plate.pictureSize && message->payload != nullptr) {
            uint64_t room = slot->plate.pictureSize - offset;
            uint64_t n = message->payloadLength < room ? message->payloadLength : room;
            fillPicture(slot, static_cast<uint32_t>(offset), message->payload, static_cast<uint32_t>(n));
        }
    }
    if (index < count - 1) return;

    if (slot->plate.picture.inProgress == 1 && count > 2) {
        uint8_t list[MISSING_LIST_SIZE];
        uint16_t length = listMissingPieces(slot, count, list);
        if (length > 0) {
            answer(message, slot, list, length);
            return;
        }
    }
    // With the answer after the callback, a picture's completion answer goes
    // once the application has had it (the camera keeps the result until
    // then, and sends it again after a reconnect).
    if (slot->plate.picture.inProgress == 1 && answerAfterCallback()) {
        deliverPicture(slot, message);
        return;
    }
    // The camera repeated the last piece of the result whose answer still
    // waits for its callback: that answer comes when the callback returned.
    if (slot->plate.picture.inProgress != 1 && answerStillWaits(slot, message->sequence)) return;
    answer(message, slot, nullptr, 0);
    if (slot->plate.picture.inProgress == 1) deliverPicture(slot);
}

void handlePlateResult(const LinkMessage* message, ClientSlot* slot) {
    if (message->packetIndex == 0) handleHead(message, slot);
    else handlePiece(message, slot);
}

extern "C" DURIRERA_API int DURIRERA_CALL InitZQRecvImageCallbackFun(RecvImageCallback callback) {
    if (callback == nullptr) {
        writeLogLine(LOG_WARN, LOG_SERVER, "接收车牌识别结果函数指针未传入\n");
        return DURIRERA_E_ARGUMENT;
    }
    recvImageCallback.store(callback);
    return DURIRERA_OK;
}
