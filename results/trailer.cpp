// The trailer block behind the JPEG data of a camera's picture.
//
//   ... FF D9 | body (L bytes) | L (4, big-endian) | v (1) | "VAVADED"
//
// The block is found by its tag and read backwards from it. Every offset is
// checked against the picture's own size before a byte is read, so a block
// that names a length of nearly 4 GiB, a tag at the very start or a JPEG end
// in the last byte reads nothing outside the buffer.
#include "results/trailer.h"

#include <cstring>

#include "link/fields.h"

static const uint8_t trailerTag[7] = {'V', 'A', 'V', 'A', 'D', 'E', 'D'};

enum { TAG_SIZE = 7, TRAILER_FIXED = 12 /* L, v and the tag */ };

static int32_t readBigEndian32(const uint8_t* p) { return static_cast<int32_t>(readBigU32(p)); }

// Both searches jump from candidate to candidate with memchr: a picture is
// scanned on the receive thread for every delivery, and its JPEG end lies
// near the far end of some hundred kilobytes.
int64_t findJpegEnd(const uint8_t* picture, uint32_t size) {
    if (picture == nullptr || size < 5) return -1;
    if (picture[0] != 0xFF || picture[1] != 0xD8 || picture[2] != 0xFF) return -1;
    uint32_t i = 3;
    while (i + 1 < size) {
        const void* hit = std::memchr(picture + i, 0xFF, size - 1 - i);
        if (hit == nullptr) return -1;
        i = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - picture);
        if (picture[i + 1] == 0xD9) return static_cast<int64_t>(i) + 2;
        ++i;
    }
    return -1;
}

int64_t findTrailerTag(const uint8_t* picture, uint32_t size, uint32_t from) {
    if (picture == nullptr || size < TAG_SIZE) return -1;
    uint32_t last = size - TAG_SIZE;  // the last offset where a tag fits
    uint32_t i = from;
    while (i <= last) {
        const void* hit = std::memchr(picture + i, trailerTag[0], last - i + 1);
        if (hit == nullptr) return -1;
        i = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - picture);
        if (std::memcmp(picture + i, trailerTag, TAG_SIZE) == 0) return static_cast<int64_t>(i) + TAG_SIZE;
        ++i;
    }
    return -1;
}

// The body length each trailer version must carry.
static bool lengthFitsVersion(uint32_t length, int version) {
    switch (version) {
    case 0: return length == 40;
    case 1: return length == 51;
    case 2: return length == 61;
    default: return length > 61;  // 3 to 15: read as version 2
    }
}

int parsePictureTrailer(const uint8_t* picture, uint32_t size, PictureTrailer* trailer) {
    std::memset(trailer, 0, sizeof *trailer);
    int64_t end = findJpegEnd(picture, size);
    if (end < 0) return -1;
    int64_t tag = findTrailerTag(picture, size, static_cast<uint32_t>(end));
    if (tag < 0) return -1;
    // The length and version bytes must lie behind the JPEG data too.
    int64_t fixed = tag - TRAILER_FIXED;
    if (fixed < end) return -1;
    uint32_t length = static_cast<uint32_t>(readBigEndian32(picture + fixed));
    uint8_t version = picture[fixed + 4];
    if (fixed - static_cast<int64_t>(length) < end) return -1;
    if ((version & 0xF0) != 0) return -1;
    if (!lengthFitsVersion(length, version & 0x0F)) return -1;
    const uint8_t* body = picture + (fixed - static_cast<int64_t>(length));
    for (int k = 0; k < 4; ++k) trailer->coordinates[k] = readBigEndian32(body + 24 + static_cast<ptrdiff_t>(4) * k);
    return 0;
}
