// parsePictureTrailer on arbitrary bytes: a camera's picture is whatever
// its pieces carried. The bytes are copied into a block of exactly their
// size so that any read past the picture is caught.
#include <cstdint>
#include <cstring>
#include <memory>

#include "results/trailer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::unique_ptr<uint8_t[]> picture(new uint8_t[size == 0 ? 1 : size]);
    if (size > 0) std::memcpy(picture.get(), data, size);
    uint32_t n = static_cast<uint32_t>(size);
    PictureTrailer trailer;
    int result = parsePictureTrailer(size == 0 ? nullptr : picture.get(), n, &trailer);
    if (result != 0) {
        for (int32_t c : trailer.coordinates)
            if (c != 0) __builtin_trap();  // a failed read leaves zeros
    }
    int64_t end = findJpegEnd(picture.get(), n);
    if (end > static_cast<int64_t>(n)) __builtin_trap();
    int64_t tag = findTrailerTag(picture.get(), n, end > 0 ? static_cast<uint32_t>(end) : 0);
    if (tag > static_cast<int64_t>(n)) __builtin_trap();
    return 0;
}
