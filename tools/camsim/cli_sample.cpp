// camsim program: a small baseline JPEG encoder and the sample scene.
#include "camsim/cli_sample.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace camsim {

namespace {

// ---- the scene ----------------------------------------------------------
// 5 x 7 glyphs, one text per row, '#' = ink.
struct Glyph {
    char c;
    const char* rows[7];
};
const Glyph glyphs[] = {
    {'0', {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "}},
    {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
    {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
    {'6', {"  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "}},
    {'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
    {'9', {" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "}},
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
    {'C', {" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "}},
    {'D', {"#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}},
    {'G', {" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"}},
    {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'I', {" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'J', {"  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "}},
    {'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
    {'M', {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"}},
    {'N', {"#   #", "#   #", "##  #", "# # #", "#  ##", "#   #", "#   #"}},
    {'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
    {'Q', {" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'U', {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'V', {"#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "}},
    {'W', {"#   #", "#   #", "#   #", "# # #", "# # #", "# # #", " # # "}},
    {'X', {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}},
    {'Y', {"#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'Z', {"#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"}},
    {'?', {"#####", "#####", "#####", "#####", "#####", "#####", "#####"}},  // a GBK character
};

// Folds a-z to upper case, then searches linearly. Null means the character has no glyph, and
// drawScene then leaves it out without a gap.
const Glyph* findGlyph(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const Glyph& g : glyphs)
        if (g.c == c) return &g;
    return nullptr;
}

// A grey picture, one byte per pixel, row after row from the top left, black at first.
struct Canvas {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(SAMPLE_WIDTH * SAMPLE_HEIGHT);
    // Fills x1..x2-1 by y1..y2-1. Clipping to the picture lets a plate rectangle reach over the
    // edge, and a reversed range fills nothing.
    void fill(int x1, int y1, int x2, int y2, int value) {
        for (int y = y1 < 0 ? 0 : y1; y < y2 && y < SAMPLE_HEIGHT; ++y)
            for (int x = x1 < 0 ? 0 : x1; x < x2 && x < SAMPLE_WIDTH; ++x)
                pixels[static_cast<size_t>(y * SAMPLE_WIDTH + x)] = static_cast<uint8_t>(value);
    }
};

void drawScene(Canvas& c, const std::string& plate, const PlateRect& r) {
    // One-pixel rows make two gradients: the sky darkens from 200 to 161 at row 119, then the road
    // brightens from 90 to 129 at the bottom.
    for (int y = 0; y < SAMPLE_HEIGHT; ++y)  // sky to road
        c.fill(0, y, SAMPLE_WIDTH, y + 1, y < 120 ? 200 - y / 3 : 90 + (y - 120) / 6);
    c.fill(150, 110, 490, 330, 55);   // the car's rear
    c.fill(190, 120, 450, 190, 150);  // rear window
    c.fill(160, 210, 215, 240, 230);  // lights
    c.fill(425, 210, 480, 240, 230);
    int x1 = r[0], y1 = r[1], x2 = r[2], y2 = r[3];
    // A rectangle too small for readable text, or a reversed one, leaves the car without a plate.
    if (x2 - x1 < 20 || y2 - y1 < 12) return;
    c.fill(x1 - 3, y1 - 3, x2 + 3, y2 + 3, 20);  // the plate: frame, field, characters
    c.fill(x1, y1, x2, y2, 235);
    std::vector<const Glyph*> text;
    for (size_t i = 0; i < plate.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(plate[i]);
        if (b >= 0x80) {  // a two-byte GBK character
            text.push_back(findGlyph('?'));
            // The second byte can lie in the ASCII range and would otherwise be drawn as a
            // character of its own.
            ++i;
        } else if (const Glyph* g = findGlyph(static_cast<char>(b))) {
            text.push_back(g);
        }
    }
    // Also keeps the division by text.size() below from dividing by zero.
    if (text.empty()) return;
    // Each character takes 6 columns, 5 of ink and 1 of gap, and 7 rows. For the rectangle
    // 220,250,420,300 and 7 characters, cell is 192 / 7 = 27, and scale is the smaller of 27 / 6 =
    // 4 and 44 / 7 = 6, so 4.
    int cell = (x2 - x1 - 8) / static_cast<int>(text.size());
    int scale = std::min(cell / 6, (y2 - y1 - 6) / 7);
    if (scale < 1) return;
    // Centres the text: in the same example it is 168 wide and 28 high, which puts left at 236 and
    // top at 261.
    int left = x1 + (x2 - x1 - static_cast<int>(text.size()) * 6 * scale) / 2;
    int top = y1 + (y2 - y1 - 7 * scale) / 2;
    for (size_t k = 0; k < text.size(); ++k)
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (text[k]->rows[row][col] == '#') {
                    int px = left + static_cast<int>(k) * 6 * scale + col * scale, py = top + row * scale;
                    c.fill(px, py, px + scale, py + scale, 25);
                }
}

// ---- baseline JPEG, one component ---------------------------------------
const uint8_t zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                            41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                            30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// In row order, not zigzag order: encodeGreyJpeg reorders it only when writing the table segment.
const uint8_t baseQuant[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                               14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                               18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                               49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
// The standard luminance Huffman tables: counts per code length, symbols.
const uint8_t dcBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t dcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// The counts add up to the 162 symbols of acValues; buildCodes relies on that to stay inside the
// array.
const uint8_t acBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
// The high four bits of a symbol are the number of zeros skipped, the low four the bit count of
// the value that follows.
const uint8_t acValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// A Huffman code, right-aligned in bits; length 0 marks a symbol without a code.
struct Code {
    uint16_t bits = 0;
    uint8_t length = 0;
};

// Codes of one length are consecutive, and a zero bit is appended when moving to the next length.
// With the DC table, symbol 0 gets 00, symbols 1 to 5 get 010 to 110, and symbol 6 gets 1110. A
// decoder rebuilds the same codes from the counts and symbols alone, so both must come from the
// same arrays.
void buildCodes(const uint8_t* counts, const uint8_t* values, Code* table) {
    uint16_t code = 0;
    size_t k = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < counts[length - 1]; ++i, ++k) {
            table[values[k]].bits = code++;
            table[values[k]].length = static_cast<uint8_t>(length);
        }
        code = static_cast<uint16_t>(code << 1);
    }
}

// Packs bits into bytes, highest bit first, and appends them straight to the caller's buffer. Up
// to seven bits wait in acc_, so flush must run before anything else is appended to that buffer.
class BitWriter {
  public:
    explicit BitWriter(Bytes& out) : out_(out) {}
    void put(uint32_t bits, int length) {
        for (int i = length - 1; i >= 0; --i) {
            acc_ = static_cast<uint8_t>(acc_ << 1 | static_cast<int>((bits >> i) & 1));
            if (++count_ == 8) emit();
        }
    }
    void flush() {
        while (count_ != 0) put(1, 1);  // pad with ones
    }

  private:
    void emit() {
        out_.push_back(acc_);
        // A bare FF in the coded data would be read as the start of a marker; decoders drop the
        // zero behind it.
        if (acc_ == 0xFF) out_.push_back(0x00);  // byte stuffing
        acc_ = 0;
        count_ = 0;
    }
    Bytes& out_;
    uint8_t acc_ = 0;
    int count_ = 0;
};

// The number of bits in the absolute value: 0 gives 0, 1 and -1 give 1, 5 and -5 give 3.
int magnitudeBits(int v) {
    int a = v < 0 ? -v : v, n = 0;
    while (a > 0) {
        a >>= 1;
        ++n;
    }
    return n;
}

// n must be magnitudeBits(v). Positive values go out as they are, negative ones with 2^n - 1
// added, so the first bit tells the sign: in 3 bits, 5 is 101 and -5 is 2, or 010. Zero needs no
// bits.
void putValue(BitWriter& w, int v, int n) {
    if (n > 0) w.put(static_cast<uint32_t>(v < 0 ? v + (1 << n) - 1 : v), n);
}

void putSegment(Bytes& out, uint8_t marker, const Bytes& body) {
    out.push_back(0xFF);
    out.push_back(marker);
    // The length field counts its own two bytes but not the marker.
    putU16(out, static_cast<uint16_t>(body.size() + 2));
    out.insert(out.end(), body.begin(), body.end());
}

// Writes the header segments, then codes the picture block by block. Width and height must be
// multiples of 8, since blocks are read whole without edge padding, and quality must be at least 1
// because it is a divisor.
Bytes encodeGreyJpeg(const std::vector<uint8_t>& pixels, int width, int height, int quality) {
    uint8_t quant[64];
    // Quality 50 keeps the base table. Quality 85 gives scale 30, so the first entry becomes (16 *
    // 30 + 50) / 100 = 5.
    int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    for (int i = 0; i < 64; ++i) {
        int q = (baseQuant[i] * scale + 50) / 100;
        // Zero would break the division of the coefficients, and the segment stores each entry in
        // one byte.
        quant[i] = static_cast<uint8_t>(q < 1 ? 1 : q > 255 ? 255 : q);
    }
    Bytes out = {0xFF, 0xD8};
    putSegment(out, 0xE0, Bytes{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    Bytes dqt{0};
    for (int i = 0; i < 64; ++i) dqt.push_back(quant[zigzag[i]]);
    putSegment(out, 0xDB, dqt);
    Bytes sof{8};
    putU16(sof, static_cast<uint16_t>(height));
    putU16(sof, static_cast<uint16_t>(width));
    // One component with ID 1, no subsampling, quantisation table 0.
    sof.insert(sof.end(), {1, 1, 0x11, 0});
    putSegment(out, 0xC0, sof);
    // 0x00 announces DC table 0; the 0x10 further down announces AC table 0.
    Bytes dht{0x00};
    dht.insert(dht.end(), dcBits, dcBits + 16);
    dht.insert(dht.end(), dcValues, dcValues + sizeof dcValues);
    dht.push_back(0x10);
    dht.insert(dht.end(), acBits, acBits + 16);
    dht.insert(dht.end(), acValues, acValues + sizeof acValues);
    putSegment(out, 0xC4, dht);
    // The scan header must be the last segment: coded data follows it directly.
    putSegment(out, 0xDA, Bytes{1, 1, 0x00, 0, 63, 0});

    Code dc[256], ac[256];
    buildCodes(dcBits, dcValues, dc);
    buildCodes(acBits, acValues, ac);
    double cosTable[8][8];
    for (int x = 0; x < 8; ++x)
        for (int u = 0; u < 8; ++u) cosTable[x][u] = std::cos((2 * x + 1) * u * 3.14159265358979323846 / 16);
    BitWriter w(out);
    // Carried from block to block, because each block stores only its change in average
    // brightness.
    int previousDc = 0;
    for (int by = 0; by < height; by += 8) {
        for (int bx = 0; bx < width; bx += 8) {
            double block[8][8], rows[8][8];
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    block[y][x] = pixels[static_cast<size_t>((by + y) * width + bx + x)] - 128.0;
            // Two passes of one-dimensional transforms give the same result as the full double sum
            // with far fewer multiplications. Samples were shifted by 128 to centre them on zero.
            for (int y = 0; y < 8; ++y)  // rows, then columns
                for (int u = 0; u < 8; ++u) {
                    double s = 0;
                    for (int x = 0; x < 8; ++x) s += block[y][x] * cosTable[x][u];
                    rows[y][u] = s * (u == 0 ? std::sqrt(0.125) : 0.5);
                }
            int coefficient[64];
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) {
                    double s = 0;
                    for (int y = 0; y < 8; ++y) s += rows[y][u] * cosTable[y][v];
                    s *= v == 0 ? std::sqrt(0.125) : 0.5;
                    // A flat block of 235 gives (235 - 128) * 8 = 856, and 856 / 5 rounds to 171.
                    coefficient[v * 8 + u] = static_cast<int>(std::lround(s / quant[v * 8 + u]));
                }
            int diff = coefficient[0] - previousDc;
            previousDc = coefficient[0];
            int n = magnitudeBits(diff);
            // The DC value lies between -1024 and 1016 before division, so a difference needs at
            // most 11 bits, the last symbol in dcValues.
            w.put(dc[n].bits, dc[n].length);
            putValue(w, diff, n);
            int run = 0;
            for (int k = 1; k < 64; ++k) {
                int c = coefficient[zigzag[k]];
                if (c == 0) {
                    ++run;
                    continue;
                }
                // A symbol can hold a run of at most 15, so 0xF0 stands for 16 zeros. Waiting for
                // a nonzero coefficient keeps trailing zeros out of this loop.
                while (run > 15) {
                    w.put(ac[0xF0].bits, ac[0xF0].length);
                    run -= 16;
                }
                n = magnitudeBits(c);
                // Two zeros followed by -5 give symbol 0x23 and then the bits 010.
                int symbol = run << 4 | n;
                w.put(ac[symbol].bits, ac[symbol].length);
                putValue(w, c, n);
                run = 0;
            }
            // Written only after trailing zeros: if coefficient 63 is nonzero, the decoder already
            // has all 64 and expects the next block.
            if (run > 0) w.put(ac[0].bits, ac[0].length);  // end of block
        }
    }
    w.flush();
    // Goes to out directly, as BitWriter would stuff a zero into the marker.
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

}  // namespace

Bytes makeSampleJpeg(const std::string& plateGbk, const PlateRect& rect) {
    Canvas canvas;
    drawScene(canvas, plateGbk, rect);
    return encodeGreyJpeg(canvas.pixels, SAMPLE_WIDTH, SAMPLE_HEIGHT, 85);
}

Bytes makeSamplePicture(const std::string& plateGbk, const PlateRect& rect) {
    Bytes picture = makeSampleJpeg(plateGbk, rect);
    Bytes trailer = makeTrailer(2, trailerLengthFor(2), rect);
    picture.insert(picture.end(), trailer.begin(), trailer.end());
    return picture;
}

bool hasTrailer(const Bytes& p) {
    static const char tag[] = "VAVADED";
    // Zero can stand for "no end marker", since a match leaves end at 5 or more.
    size_t end = 0;
    for (size_t i = 3; i + 1 < p.size(); ++i)
        if (p[i] == 0xFF && p[i + 1] == 0xD9) {
            end = i + 2;
            break;
        }
    if (end == 0) return false;
    // The search runs to the end of the data, so the tag may follow at any distance.
    for (size_t i = end; i + 7 <= p.size(); ++i)
        if (std::memcmp(&p[i], tag, 7) == 0) return true;
    return false;
}

}  // namespace camsim
