// The trailer block behind a picture's JPEG data: the version/length table,
// where the block may lie, and hostile lengths that must read nothing
// outside the picture.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "camsim/plate.h"
#include "results/trailer.h"

namespace {

// Checks the trailer parser on pictures put together from simulator parts: a JPEG, then blocks
// whose length field, version byte and real body size are chosen separately. The tables run each
// picture through parse(), which copies it to a heap block of its own, and compare the result with
// 0 or -1. The last test calls the two search functions directly and pins the offsets they return.
typedef std::vector<uint8_t> Bytes;

// Four different bytes show a wrong byte order (04030201 instead of 01020304), -2 shows a lost
// sign, and 0x7FFFFFFF is the largest int.
const camsim::PlateRect rect = {{0x01020304, -2, 640, 0x7FFFFFFF}};

// A trailer whose length field and body length may differ.
Bytes trailer(uint8_t versionByte, uint32_t lengthField, uint32_t bodyBytes) {
    // The block is built with bodyBytes of real body, then only the length and version are
    // overwritten, so a false length leaves the body as it was.
    Bytes t = camsim::makeTrailer(0, bodyBytes, rect);
    size_t fixed = t.size() - 12;
    // The length is written most significant byte first, 12 bytes before the block's end: 70
    // becomes 00 00 00 46. The version byte follows it.
    for (int j = 0; j < 4; ++j) t[fixed + static_cast<size_t>(j)] = static_cast<uint8_t>(lengthField >> (24 - 8 * j));
    t[fixed + 4] = versionByte;
    return t;
}

// The first argument is taken by value, so the caller's JPEG stays unchanged and can start the
// next case.
Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Parses from a heap block of exactly the picture's size, so that the
// address sanitizer sees any read past its end.
int parse(const Bytes& picture, PictureTrailer* out) {
    // An empty picture gets one spare byte but is still passed with size 0. The copy is skipped
    // for it because data() of an empty vector may be null.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[picture.size() + (picture.empty() ? 1 : 0)]);
    if (!picture.empty()) std::memcpy(exact.get(), picture.data(), picture.size());
    return parsePictureTrailer(exact.get(), static_cast<uint32_t>(picture.size()), out);
}

struct TrailerCase {
    const char* name;
    Bytes picture;
    bool valid;
};

TEST(TrailerTable, VersionsAndLengths) {
    Bytes jpeg = camsim::makeJpeg(300);
    // A version goes with its own length: 40, 51 and 61 for versions 0, 1 and 2, while 3 takes 70
    // and 15 takes 62 but 3 refuses 61. Version 0x12 with 61 fails, though its low four bits alone
    // would be an accepted version 2.
    const TrailerCase cases[] = {
        {"no trailer", jpeg, false},
        {"version 0, L 40", join(jpeg, trailer(0, 40, 40)), true},
        {"version 0, L 41", join(jpeg, trailer(0, 41, 41)), false},
        {"version 1, L 51", join(jpeg, trailer(1, 51, 51)), true},
        {"version 1, L 40", join(jpeg, trailer(1, 40, 40)), false},
        {"version 2, L 61", join(jpeg, trailer(2, 61, 61)), true},
        {"version 2, L 62", join(jpeg, trailer(2, 62, 62)), false},
        {"version 3, L 70 read as version 2", join(jpeg, trailer(3, 70, 70)), true},
        {"version 3, L 61", join(jpeg, trailer(3, 61, 61)), false},
        {"version 15, L 62", join(jpeg, trailer(15, 62, 62)), true},
        {"high bits of the version byte set", join(jpeg, trailer(0x12, 61, 61)), false},
        {"body would begin before the JPEG end", join(jpeg, trailer(3, 70, 61)), false},
        {"trailer of the simulator, any version", camsim::makePicture(2500, rect, 1), true},
    };
    for (const TrailerCase& c : cases) {
        PictureTrailer t;
        // The pattern shows that the parser writes the coordinates itself, as zeros when it
        // refuses the picture.
        std::memset(&t, 0x55, sizeof t);
        int r = parse(c.picture, &t);
        EXPECT_EQ(r, c.valid ? 0 : -1) << c.name;
        if (c.valid) {
            EXPECT_EQ(t.coordinates[0], 0x01020304) << c.name << ": big-endian";
            EXPECT_EQ(t.coordinates[1], -2) << c.name;
            EXPECT_EQ(t.coordinates[2], 640) << c.name;
            EXPECT_EQ(t.coordinates[3], 0x7FFFFFFF) << c.name;
        } else {
            for (int k = 0; k < 4; ++k) EXPECT_EQ(t.coordinates[k], 0) << c.name;
        }
    }
}

TEST(TrailerTable, OnlyTheFirstTagBehindTheJpegEndCounts) {
    Bytes jpeg = camsim::makeJpeg(300);
    // A tag inside the JPEG data is not looked at.
    Bytes early = jpeg;
    // A search from offset 0 would meet this tag first, at 100 to 106, and miss the real block
    // behind the JPEG.
    std::memcpy(&early[100], "VAVADED", 7);
    PictureTrailer t;
    EXPECT_EQ(parse(join(early, trailer(2, 61, 61)), &t), 0);
    EXPECT_EQ(t.coordinates[2], 640);
    // A failing first block hides a good one behind it.
    EXPECT_EQ(parse(join(join(jpeg, trailer(0, 41, 41)), trailer(2, 61, 61)), &t), -1);
    // A good first block wins over a later one.
    Bytes other = trailer(2, 61, 61);
    // Makes the later block differ from the first one.
    other[24] = 0x7F;
    EXPECT_EQ(parse(join(join(jpeg, trailer(2, 61, 61)), other), &t), 0);
    EXPECT_EQ(t.coordinates[0], 0x01020304);
}

TEST(TrailerTable, HostileShapesReadNothingOutside) {
    Bytes jpeg = camsim::makeJpeg(300);
    Bytes tagOnly = {'V', 'A', 'V', 'A', 'D', 'E', 'D'};
    Bytes tagAtJpegEnd = join(jpeg, tagOnly);
    // The end marker sits at offsets 3 and 4, directly behind the three start bytes, so this JPEG
    // ends at 5.
    Bytes shortHead = {0xFF, 0xD8, 0xFF, 0xFF, 0xD9};
    // The last FF has no byte after it; looking for its D9 would read offset 6 of a six-byte
    // picture.
    Bytes endInLastByte = {0xFF, 0xD8, 0xFF, 0x00, 0x00, 0xFF};
    // The huge lengths guard against 32-bit wrap: 0xFFFFFFF0 + 16 is 0, so a bound check that adds
    // before it compares could let them through. Only the last row is a whole, valid picture.
    const TrailerCase cases[] = {
        {"empty", Bytes(), false},
        {"four bytes", Bytes{0xFF, 0xD8, 0xFF, 0xD9}, false},
        {"no JPEG start", join(Bytes(300, 0x11), trailer(2, 61, 61)), false},
        {"tag at the very start", join(tagOnly, jpeg), false},
        {"smallest JPEG, no trailer", shortHead, false},
        {"end marker cut at the last byte", endInLastByte, false},
        {"tag right behind the JPEG end", tagAtJpegEnd, false},
        {"length near 4 GiB", join(jpeg, trailer(3, 0xFFFFFFF0u, 70)), false},
        {"length 4 GiB - 1", join(jpeg, trailer(3, 0xFFFFFFFFu, 70)), false},
        {"length larger than the picture", join(jpeg, trailer(3, 5000, 70)), false},
        {"tag cut short at the end", join(jpeg, Bytes(tagOnly.begin(), tagOnly.begin() + 6)), false},
        {"smallest JPEG then a version-0 block", join(shortHead, trailer(0, 40, 40)), true},
    };
    for (const TrailerCase& c : cases) {
        PictureTrailer t;
        EXPECT_EQ(parse(c.picture, &t), c.valid ? 0 : -1) << c.name;
    }
    PictureTrailer t;
    // Called directly because parse() always hands over a real block. A null picture is refused
    // even when its size claims 100 bytes.
    EXPECT_EQ(parsePictureTrailer(nullptr, 0, &t), -1);
    EXPECT_EQ(parsePictureTrailer(nullptr, 100, &t), -1);
}

TEST(TrailerSearch, JpegEndAndTagOffsets) {
    // Both searches return the offset just past what they found: FF D9 at 3 and 4 gives 5, the tag
    // at 6 to 12 gives 13. Starting at 7 misses the tag's first letter, and a size of 12 cuts off
    // its last.
    Bytes p = {0xFF, 0xD8, 0xFF, 0xFF, 0xD9, 'x', 'V', 'A', 'V', 'A', 'D', 'E', 'D', 'y'};
    EXPECT_EQ(findJpegEnd(p.data(), static_cast<uint32_t>(p.size())), 5);
    EXPECT_EQ(findTrailerTag(p.data(), static_cast<uint32_t>(p.size()), 5), 13);
    EXPECT_EQ(findTrailerTag(p.data(), static_cast<uint32_t>(p.size()), 7), -1);
    EXPECT_EQ(findTrailerTag(p.data(), 12, 0), -1) << "a tag must lie wholly inside";
    // The D8 of the start does not pair with the FF before it; the search
    // begins at offset 3.
    Bytes q = {0xFF, 0xD8, 0xFF, 0xD9, 0x00, 0x00};
    EXPECT_EQ(findJpegEnd(q.data(), static_cast<uint32_t>(q.size())), -1);
}

}  // namespace
