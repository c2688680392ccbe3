// The trailer block that a camera appends behind the JPEG data.
#ifndef DURIRERA_TRAILER_H
#define DURIRERA_TRAILER_H

#include <cstdint>

struct PictureTrailer {
    int32_t coordinates[4];
};

// Offset just behind the first FF D9 after the FF D8 FF start, or -1.
int64_t findJpegEnd(const uint8_t* picture, uint32_t size);
// Offset just behind the first "VAVADED" at or after from, or -1.
int64_t findTrailerTag(const uint8_t* picture, uint32_t size, uint32_t from);
// 0 and the coordinates when a valid trailer was read, else -1 and zeros.
int parsePictureTrailer(const uint8_t* picture, uint32_t size, PictureTrailer* trailer);

#endif
