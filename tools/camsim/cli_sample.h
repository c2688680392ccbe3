// camsim program: the built-in sample picture.
//
// A real baseline JPEG (greyscale, 640 x 360) of a car's rear with its
// plate: the plate's letters and digits are drawn, each GBK character as a
// block. The camera's trailer with the plate rectangle follows the JPEG
// data, as a camera sends it; image viewers ignore it.
#ifndef CAMSIM_CLI_SAMPLE_H
#define CAMSIM_CLI_SAMPLE_H

#include <string>

#include "camsim/camsim.h"
#include "camsim/plate.h"

namespace camsim {

enum { SAMPLE_WIDTH = 640, SAMPLE_HEIGHT = 360 };

// The JPEG alone.
Bytes makeSampleJpeg(const std::string& plateGbk, const PlateRect& rect);
// The JPEG with a version-2 trailer carrying rect.
Bytes makeSamplePicture(const std::string& plateGbk, const PlateRect& rect);
// True when the bytes hold a trailer tag behind their first FF D9.
bool hasTrailer(const Bytes& picture);

}  // namespace camsim

#endif
