// The frame codec: exact bytes on the wire, the decoder's results and
// their order, the size limits, and agreement with the simulator's own
// independent encoder.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "link/codec.h"
#include "support/harness.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Reads pairs of hex digits and skips the spaces between them; "fb 00" gives the two bytes FB and
// 00, and an empty string gives an empty vector. A lone last character is ignored, because the
// loop needs two characters to go on.
Bytes fromHex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Frames are compared as hex text, so a failed check prints both byte sequences in readable form.
std::string toHex(const uint8_t* p, size_t n) { return camsim::hex(Bytes(p, p + n)); }

// The message borrows the vector's storage, so the payload must outlive it and must not be resized
// meanwhile. The length is cut to 16 bits, which limits a payload to 65,535 bytes. The checksum
// starts at 0, so a test that finds the right sum there knows the encoder wrote it.
LinkMessage message(uint32_t sequence, uint8_t command, uint16_t count, uint16_t index, Bytes* payload) {
    LinkMessage m = {sequence, command, count, index, 0, nullptr, 0};
    if (payload != nullptr) {
        m.payloadLength = static_cast<uint16_t>(payload->size());
        m.payload = payload->data();
    }
    return m;
}

// ---- encoding: exact frames ---------------------------------------------------

struct EncodeCase {
    const char* name;
    uint32_t sequence;
    uint8_t command;
    uint16_t count, index;
    const char* payloadHex;
    const char* frameHex;
    // The sum of the header and payload bytes before escaping, high byte first on the wire.
    uint16_t checksum;
};

// A frame is FB, the body, FE. The body holds sequence (4 bytes), command (1), count, index and
// payload length (2 each), the payload and the checksum (2), numbers high byte first. Inside the
// body FF becomes FF FC, FB becomes FF BB and FE becomes FF EE. Sequence FE with command 42 and
// count 1 sums to FE + 42 + 01 = 0141; the added FF and EE are not counted.
TEST(Encode, ExactFrames) {
    const EncodeCase cases[] = {
        {"smallest frame", 1, 'B', 1, 0, "", "fb 00 00 00 01 42 00 01 00 00 00 00 00 44 fe", 0x0044},
        {"sequence FE escaped, counted as FE", 0xFE, 'B', 1, 0, "", "fb 00 00 00 ff ee 42 00 01 00 00 00 00 01 41 fe",
         0x0141},
        {"checksum low byte FB", 0xB8, 'B', 1, 0, "", "fb 00 00 00 b8 42 00 01 00 00 00 00 00 ff bb fe", 0x00FB},
        {"checksum low byte FE", 0xBB, 'B', 1, 0, "", "fb 00 00 00 bb 42 00 01 00 00 00 00 00 ff ee fe", 0x00FE},
        {"checksum low byte FF", 0xBC, 'B', 1, 0, "", "fb 00 00 00 bc 42 00 01 00 00 00 00 00 ff fc fe", 0x00FF},
        {"every byte kind in the payload", 0x01020304, 0x97, 0x0102, 0x0001, "ff fb fe fc 00 bb ee",
         "fb 01 02 03 04 97 01 02 00 01 00 07 ff fc ff bb ff ee fc 00 bb ee 06 49 fe", 0x0649},
        {"heartbeat answer", 7, 'F', 1, 0, "00", "fb 00 00 00 07 46 00 01 00 00 00 01 00 00 4f fe", 0x004F},
    };
    for (const EncodeCase& c : cases) {
        Bytes payload = fromHex(c.payloadHex);
        LinkMessage m = message(c.sequence, c.command, c.count, c.index, &payload);
        uint8_t out[LINK_FRAME_MAX];
        // Starts at a value no frame can have, so an encoder that leaves the length unset fails
        // the comparison with the result.
        int length = -1;
        int result = encodeLinkMessage(&m, out, &length);
        Bytes expected = fromHex(c.frameHex);
        EXPECT_EQ(result, static_cast<int>(expected.size())) << c.name;
        EXPECT_EQ(length, result) << c.name;
        // A negative result turned into size_t would become a huge length, so the bytes are
        // compared only after a success.
        if (result > 0) {
            EXPECT_EQ(toHex(out, static_cast<size_t>(result)), camsim::hex(expected)) << c.name;
        }
        EXPECT_EQ(m.checksum, c.checksum) << c.name;
    }
}

TEST(Encode, ChecksumHighByteNeedingEscape) {
    // 255 payload bytes of 0xFB: 0x42 + 1 + 0xFF (length) + 255 * 0xFB = 0xFB47.
    Bytes payload(255, 0xFB);
    LinkMessage m = message(0, 'B', 1, 0, &payload);
    uint8_t out[LINK_FRAME_MAX];
    int length = 0;
    ASSERT_GT(encodeLinkMessage(&m, out, &length), 0);
    EXPECT_EQ(m.checksum, 0xFB47);
    // The last four bytes are the escaped high byte (FF BB for FB), the plain low byte 47 and the
    // closing FE. The expected text ends in a space because camsim::hex writes one after each
    // byte.
    EXPECT_EQ(toHex(out + length - 4, 4), "ff bb 47 fe ");
    EXPECT_EQ(camsim::hex(Bytes(out, out + length)), camsim::hex(camsim::encodeFrame(0, 'B', 1, 0, payload)));
}

// ---- decoding: results and their order ------------------------------------------

struct DecodeCase {
    const char* name;
    const char* frameHex;
    // 0 is a good frame, 3 an index not below the count, 4 a length field that disagrees with the
    // payload present, 5 a wrong checksum, and -1 input that is refused as a frame.
    int result;
    uint32_t sequence;
    uint8_t command;
    // The values as they stand in the frame, even when they are wrong: a length field of 5 with no
    // payload is still reported as 5.
    uint16_t count, index, payloadLength, checksum;
    const char* payloadHex;  // what lands in the payload buffer (result 0)
};

// The checksum is judged first, so a frame with several errors gives 5. Fields are filled in for
// 3, 4 and 5 too. In the shrunken frame six escape pairs and a 00 leave seven body bytes: sequence
// FFFFFFFF, command FF, count FF00. The checksum is read from the body's last two bytes, here the
// same FF 00 as the count, and the absent index and length come out as 0.
TEST(Decode, ResultsAndFields) {
    const DecodeCase cases[] = {
        {"smallest frame", "fb 00 00 00 01 42 00 01 00 00 00 00 00 44 fe", 0, 1, 'B', 1, 0, 0, 0x44, ""},
        {"escaped sequence", "fb 00 00 00 ff ee 42 00 01 00 00 00 00 01 41 fe", 0, 0xFE, 'B', 1, 0, 0, 0x141, ""},
        {"every escape", "fb 01 02 03 04 97 01 02 00 01 00 07 ff fc ff bb ff ee fc 00 bb ee 06 49 fe", 0, 0x01020304,
         0x97, 0x102, 1, 7, 0x649, "ff fb fe fc 00 bb ee"},
        {"FF before an ordinary byte stands alone", "fb 00 00 00 01 42 00 01 00 00 00 02 ff 41 01 86 fe", 0, 1, 'B', 1,
         0, 2, 0x186, "ff 41"},
        {"FF as the body's last byte meets the closing FE", "fb 00 00 00 bc 42 00 01 00 00 00 00 00 ff fe", 0, 0xBC,
         'B', 1, 0, 0, 0xFF, ""},
        {"index 2 of 3 is valid", "fb 00 00 00 01 42 00 03 00 02 00 00 00 48 fe", 0, 1, 'B', 3, 2, 0, 0x48, ""},
        {"index 3 of 3", "fb 00 00 00 01 42 00 03 00 03 00 00 00 49 fe", 3, 1, 'B', 3, 3, 0, 0x49, ""},
        {"index past a zero count", "fb 00 00 00 01 42 00 00 00 00 00 00 00 43 fe", 3, 1, 'B', 0, 0, 0, 0x43, ""},
        {"length field wrong, sum right", "fb 00 00 00 01 42 00 01 00 00 00 05 00 49 fe", 4, 1, 'B', 1, 0, 5, 0x49, ""},
        {"sum and length both wrong: the sum is reported", "fb 00 00 00 01 42 00 01 00 00 00 05 00 44 fe", 5, 1, 'B', 1,
         0, 5, 0x44, ""},
        {"sum, length and index all wrong", "fb 00 00 00 01 42 00 03 00 07 00 05 00 44 fe", 5, 1, 'B', 3, 7, 5, 0x44,
         ""},
        {"bad sum", "fb 00 00 00 01 42 00 01 00 00 00 00 00 45 fe", 5, 1, 'B', 1, 0, 0, 0x45, ""},
        {"escapes shrink the body below a header", "fb ff fc ff fc ff fc ff fc ff fc ff fc 00 fe", 5, 0xFFFFFFFF, 0xFF,
         0xFF00, 0, 0, 0xFF00, ""},
        {"14 bytes", "fb 00 00 00 01 42 00 01 00 00 00 00 44 fe", -1, 0, 0, 0, 0, 0, 0, ""},
    };
    for (const DecodeCase& c : cases) {
        Bytes frame = fromHex(c.frameHex);
        uint8_t payload[LINK_DECODE_PAYLOAD_SIZE];
        // A known fill makes a stray copy into the payload buffer visible.
        std::memset(payload, 0xAA, sizeof payload);
        LinkMessage m = {0, 0, 0, 0, 0, payload, 0};
        int result = decodeLinkFrame(frame.data(), static_cast<int>(frame.size()), &m);
        EXPECT_EQ(result, c.result) << c.name;
        // With -1 only the result is compared; the zeros in that row are fillers, not expected
        // field values.
        if (result == -1) continue;
        EXPECT_EQ(m.sequence, c.sequence) << c.name;
        EXPECT_EQ(m.command, c.command) << c.name;
        EXPECT_EQ(m.packetCount, c.count) << c.name;
        EXPECT_EQ(m.packetIndex, c.index) << c.name;
        EXPECT_EQ(m.payloadLength, c.payloadLength) << c.name;
        EXPECT_EQ(m.checksum, c.checksum) << c.name;
        Bytes expected = fromHex(c.payloadHex);
        if (result == 0) {
            EXPECT_EQ(toHex(payload, expected.size()), camsim::hex(expected)) << c.name;
        }
        // Nothing is copied behind the payload, nor at all on a failure.
        size_t untouched = result == 0 ? expected.size() : 0;
        EXPECT_EQ(payload[untouched], 0xAA) << c.name;
    }
}

TEST(Decode, MissingOrOversizeFrame) {
    LinkMessage m = {0, 0, 0, 0, 0, nullptr, 0};
    // 15 is the length of the smallest valid frame, so it is the null pointer that has to cause
    // the refusal.
    EXPECT_EQ(decodeLinkFrame(nullptr, 15, &m), -1);
    // A payload of 2,061 bytes makes a 2,076-byte frame: more than the
    // receive side hands over and more than the payload buffer holds.
    Bytes big = camsim::encodeFrame(1, 'B', 1, 0, Bytes(2061, 0x01));
    ASSERT_EQ(big.size(), 2076u);
    EXPECT_EQ(decodeLinkFrame(big.data(), static_cast<int>(big.size()), &m), -1);
    // 2,060 bytes is the largest payload a received frame carries.
    Bytes largest = camsim::encodeFrame(1, 'B', 1, 0, Bytes(2060, 0x01));
    ASSERT_EQ(largest.size(), 2075u);
    std::vector<uint8_t> payload(LINK_DECODE_PAYLOAD_SIZE);
    // The refused frames above ran with a null payload pointer; this one is accepted, so it needs
    // a real buffer to copy into.
    m.payload = payload.data();
    EXPECT_EQ(decodeLinkFrame(largest.data(), static_cast<int>(largest.size()), &m), 0);
    EXPECT_EQ(m.payloadLength, 2060);
}

// A null payload pointer is not an error for the decoder: the frame is still checked and the
// payload length still reported, so a caller can decode the header fields alone.
TEST(Decode, NullPayloadPointerCopiesNothing) {
    Bytes frame = camsim::encodeFrame(3, 'Y', 1, 0, Bytes{1, 2, 3});
    LinkMessage m = {0, 0, 0, 0, 0, nullptr, 0};
    EXPECT_EQ(decodeLinkFrame(frame.data(), static_cast<int>(frame.size()), &m), 0);
    EXPECT_EQ(m.payloadLength, 3);
}

// FF forms an escape only with FC, BB or EE behind it; otherwise it is kept as an ordinary byte.
TEST(Unescape, Table) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"01 02 03", "01 02 03"},
        {"ff fc ff bb ff ee", "ff fb fe"},
        {"ff 41 42", "ff 41 42"},  // FF before an unknown byte: both stand
        {"ff ff fc", "ff ff"},     // the second FF pairs with FC
        {"41 ff", "41 ff"},        // final FF
        {"ff", "ff"},
        {"00 01 02 03 04 05 06 ff fc 08 09 0a 0b 0c 0d 0e 0f ff", "00 01 02 03 04 05 06 ff 08 09 0a 0b 0c 0d 0e 0f ff"},
    };
    for (const Case& c : cases) {
        Bytes in = fromHex(c.in);
        // Unescaping never lengthens its input, so 64 bytes hold the result of the longest row,
        // which has 18 bytes.
        uint8_t out[64];
        int n = unescapeFrameBody(out, in.data(), static_cast<int>(in.size()));
        EXPECT_EQ(toHex(out, static_cast<size_t>(n)), camsim::hex(fromHex(c.out))) << c.in;
    }
}

// ---- the receive path's run, at each vector width ------------------------------

// The run read one byte at a time: what unescapeLinkRun must produce at
// every width.
int runByteByByte(const Bytes& in, int n, int* at, uint8_t* out, int room, int* produced, uint32_t* sum) {
    int i = *at;
    int k = 0;
    int result = LINK_RUN_INPUT_END;
    for (;;) {
        // The input's end is tested before the room, so when both run out together the result is
        // LINK_RUN_INPUT_END.
        if (i >= n) break;
        if (k >= room) {
            result = LINK_RUN_OUTPUT_FULL;
            break;
        }
        uint8_t b = in[i++];
        // The i < n test keeps an FF in the last input byte from looking past the end; it then
        // stands for itself.
        if (b == 0xFF && i < n && (in[i] == 0xFC || in[i] == 0xBB || in[i] == 0xEE)) {
            b = in[i] == 0xFC ? 0xFF : in[i] == 0xBB ? 0xFB : 0xFE;
            ++i;
        }
        out[k++] = b;
        *sum += b;
    }
    *at = i;
    *produced = k;
    return result;
}

// Bodies as the reassembly hands them over (no FB or FE in them).
Bytes runInput(int kind, size_t size, std::mt19937* random) {
    static const uint8_t specials[] = {0xFF, 0xFC, 0xBB, 0xEE};
    Bytes in(size);
    for (size_t j = 0; j < size; ++j) {
        uint8_t b = static_cast<uint8_t>((*random)());
        if (kind == 1 && (*random)() % 3 == 0) b = specials[(*random)() % 4];  // escapes close together
        if (kind == 2) b = 0xFF;                                               // every byte an FF
        if (b == 0xFB || b == 0xFE) b = 0x00;
        in[j] = b;
    }
    // A body whose only FF is its last byte (it meets the closing FE).
    if (kind == 4) {
        for (uint8_t& b : in)
            if (b == 0xFF) b = 0x00;
        if (size > 0) in[size - 1] = 0xFF;
    }
    // FFs on and around the vector edges, and escapes that straddle them.
    if (kind == 3) {
        // Edges are bytes 15, 31, 47 and so on. At 31, 95 and every 64 further the FF gets an FC
        // behind it, a real escape split by the edge; at the others it gets 41, so the FF stands
        // alone.
        for (size_t edge = 15; edge + 1 < size; edge += 16) {
            in[edge] = 0xFF;
            in[edge + 1] = edge % 64 == 31 ? 0xFC : 0x41;
        }
        in[size - 1] = 0xFF;  // the last byte meets the closing FE
    }
    return in;
}

TEST(UnescapeRun, EveryWidthReadsAsTheByteByByteRun) {
    std::mt19937 random(20261224);
    // Lengths just below, on and above 16, 32 and 64 exercise the step from whole vectors to
    // leftover bytes. 2,073 is the body of the largest received frame, 2,075 bytes less FB and FE.
    const size_t sizes[] = {0, 1, 15, 16, 31, 32, 33, 63, 64, 65, 100, 1035, 2073};
    int widths = 0;
    for (int width : {16, 32}) {
        // The selection stays in force for later calls of unescapeLinkRun, so it is made once per
        // width and set again at the end of the test.
        if (!selectLinkRunVectors(width)) continue;  // this processor has no such width
        ++widths;
        for (int kind = 0; kind < 5; ++kind) {
            for (size_t size : sizes) {
                for (int round = 0; round < 20; ++round) {
                    // Kind 3 needs a last byte to overwrite, which an empty input lacks.
                    if (kind == 3 && size < 2) continue;
                    Bytes in = runInput(kind, size, &random);
                    int n = static_cast<int>(size);
                    // The header's 11 bytes, then runs into rooms of any size
                    // (as the reassembly does for a piece), until the input ends.
                    int at = 0, want = 0;
                    uint32_t sum = 0, wantSum = 0;
                    for (int step = 0; step < 64; ++step) {
                        // Odd rounds use rooms of 1 to 70 bytes, which stop the run often; even
                        // rounds go up to 1,100. A room is never 0, so each step before the
                        // input's end makes progress.
                        int room =
                            step == 0 ? LINK_HEADER_SIZE : 1 + static_cast<int>(random() % (round % 2 ? 70 : 1100));
                        Bytes out(static_cast<size_t>(room)), expected(static_cast<size_t>(room));
                        int produced = -1, expectedProduced = -1;
                        int result = unescapeLinkRun(in.data(), n, &at, out.data(), room, &produced, &sum);
                        int expectedResult =
                            runByteByByte(in, n, &want, expected.data(), room, &expectedProduced, &wantSum);
                        // ASSERT stops at the first difference, since the two sides would no
                        // longer read from the same place afterwards.
                        ASSERT_EQ(result, expectedResult)
                            << width << " kind " << kind << " size " << size << " step " << step;
                        ASSERT_EQ(at, want) << width << " kind " << kind << " size " << size << " step " << step;
                        ASSERT_EQ(produced, expectedProduced) << width << " kind " << kind << " size " << size;
                        ASSERT_EQ(sum, wantSum) << width << " kind " << kind << " size " << size;
                        // Only the produced bytes are compared; what the run leaves in the room
                        // behind them is not checked.
                        ASSERT_EQ(toHex(out.data(), static_cast<size_t>(produced)),
                                  toHex(expected.data(), static_cast<size_t>(produced)))
                            << width << " kind " << kind << " size " << size;
                        if (result == LINK_RUN_INPUT_END) break;
                    }
                }
            }
        }
    }
    // Without this the test would pass having compared nothing if both widths were refused.
    EXPECT_GE(widths, 1);
    // Leaves the widest available vectors selected for whatever runs next in this process.
    if (!selectLinkRunVectors(32)) selectLinkRunVectors(16);
}

// ---- limits ---------------------------------------------------------------------

struct LimitCase {
    const char* name;
    size_t payloadSize;
    int escapes;  // payload bytes set to FF
    // The whole frame's length on success, or -2 when the escaped frame would be too long.
    int result;
};

// A frame takes 15 bytes plus the payload plus one for each escape, and 2,076 is the most the
// encoder accepts. So 2,060 + 1 + 15 = 2,076 passes, while 2,061 + 1 + 15 = 2,077 is refused. The
// limit applies to the escaped size: 1,100 payload bytes fail once all of them need escaping.
TEST(Encode, EscapedBodyLimit) {
    const LimitCase cases[] = {
        {"2,061 plain bytes", 2061, 0, 2076},
        {"2,062 plain bytes", 2062, 0, -2},
        {"2,061 bytes, one escape", 2061, 1, -2},
        {"2,060 bytes, one escape", 2060, 1, 2076},
        {"2,059 bytes, two escapes", 2059, 2, 2076},
        {"2,059 bytes, three escapes", 2059, 3, -2},
        {"1,100 escapes", 1100, 1100, -2},
        {"2,061 escapes", 2061, 2061, -2},
        {"65,535 bytes", 65535, 0, -2},
    };
    for (const LimitCase& c : cases) {
        // Payload bytes of 1 keep the sum free of special bytes: the header
        // adds 0x42 + 1 + the length, and the sum stays below 0x1100.
        Bytes payload(c.payloadSize, 0x01);
        for (int i = 0; i < c.escapes; ++i) payload[static_cast<size_t>(i)] = 0xFF;
        LinkMessage m = message(1, 'B', 1, 0, &payload);
        // The output buffer is followed by a guard that must stay untouched.
        std::vector<uint8_t> out(LINK_FRAME_MAX + 64, 0xA5);
        int length = 0;
        int result = encodeLinkMessage(&m, out.data(), &length);
        EXPECT_EQ(result, c.result) << c.name;
        for (size_t i = LINK_FRAME_MAX; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << c.name << " wrote at " << i;
        if (result > 0) {
            uint16_t sum = m.checksum;
            // An escaped checksum byte would lengthen the frame by one and move the limit the row
            // is meant to probe.
            ASSERT_TRUE((sum & 0xFF) < 0xFB && (sum >> 8) < 0xFB) << c.name << ": the case needs a plain sum";
            EXPECT_EQ(out[0], 0xFB);
            EXPECT_EQ(out[static_cast<size_t>(result) - 1], 0xFE);
        }
    }
}

// A length of 4 with no data gives the same -2 as a frame that is too long, rather than a read
// through the null pointer.
TEST(Encode, NullPayloadWithLengthIsRefused) {
    LinkMessage m = {1, 'B', 1, 0, 4, nullptr, 0};
    uint8_t out[LINK_FRAME_MAX];
    int length = 0;
    EXPECT_EQ(encodeLinkMessage(&m, out, &length), -2);
}

// ---- against the simulator's independent codec ----------------------------------------

TEST(Codec, AgreesWithTheSimulatorOnRandomMessages) {
    // The fixed seed gives the same messages on each run, so the round number in a failure is
    // enough to find the case again.
    std::mt19937 random(20240607);
    // Odd rounds draw payload bytes from FA to FF, of which FB, FE and FF need escaping; even
    // rounds use the full byte range.
    for (int round = 0; round < 400; ++round) {
        size_t size = random() % 1000;
        Bytes payload(size);
        // Half the rounds favour the special bytes.
        for (uint8_t& b : payload)
            b = round % 2 ? static_cast<uint8_t>(0xFA + random() % 6) : static_cast<uint8_t>(random());
        uint32_t sequence = static_cast<uint32_t>(random());
        uint8_t command = static_cast<uint8_t>(random());
        uint16_t count = static_cast<uint16_t>(random() % 5 + 1);
        // Kept below the count, because the decoder would otherwise answer 3 instead of 0.
        uint16_t index = static_cast<uint16_t>(random() % count);
        LinkMessage m = message(sequence, command, count, index, &payload);
        uint8_t out[LINK_FRAME_MAX];
        int length = 0;
        int result = encodeLinkMessage(&m, out, &length);
        Bytes reference = camsim::encodeFrame(sequence, command, count, index, payload);
        if (reference.size() > LINK_FRAME_MAX) {
            EXPECT_EQ(result, -2) << round;
            continue;
        }
        ASSERT_EQ(result, static_cast<int>(reference.size())) << round;
        ASSERT_EQ(camsim::hex(Bytes(out, out + length)), camsim::hex(reference)) << round;
        // The encoder may fill LINK_FRAME_MAX bytes, but the decoder accepts one byte less, so a
        // frame of the full size is compared only in its encoded form.
        if (length > LINK_FRAME_MAX - 1) continue;  // not a frame the receive side takes

        uint8_t decoded[LINK_DECODE_PAYLOAD_SIZE];
        LinkMessage back = {0, 0, 0, 0, 0, decoded, 0};
        ASSERT_EQ(decodeLinkFrame(out, length, &back), 0) << round;
        EXPECT_EQ(back.sequence, sequence);
        EXPECT_EQ(back.command, command);
        EXPECT_EQ(back.packetCount, count);
        EXPECT_EQ(back.packetIndex, index);
        EXPECT_EQ(back.checksum, m.checksum);
        // Must hold before the payloads are compared, so that the comparison covers exactly the
        // bytes that were decoded.
        ASSERT_EQ(back.payloadLength, size);
        // An empty vector may return a null data pointer, which memcmp must not be given even for
        // a length of 0.
        if (size > 0) {
            EXPECT_EQ(std::memcmp(decoded, payload.data(), size), 0) << round;
        }
    }
}

}  // namespace
