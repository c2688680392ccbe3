// The receive path against the reference reassembly (support/reference_stream):
// the same byte streams, cut into the same reads, must give the same
// results, console lines, answers, deliveries (picture bytes included) and
// slot state. Streams: the stream fuzzer's seed corpus, and generated plate
// transfers, heartbeats and other frames with lost, repeated, broken,
// oversize and cut frames and stray delimiters, in random and in FF-heavy
// bytes. Also the picture's parts that no whole piece filled.
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "camsim/plate.h"
#include "link/stream.h"
#include "results/plate_result.h"
#include "table/client_table.h"
#include "server/dispatch.h"
#include "support/harness.h"
#include "support/loopback_pair.h"
#include "support/reference_stream.h"

using namespace testing_support;
using camsim::Bytes;

namespace {

const char* const kIp = "127.0.0.9";

void append(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

struct Delivered {
    std::string camera, path, plate, headText;
    Bytes picture;
    int size, colour, confidence, headCode, c[4];
    bool operator==(const Delivered& o) const {
        return camera == o.camera && path == o.path && plate == o.plate && headText == o.headText &&
               picture == o.picture && size == o.size && colour == o.colour && confidence == o.confidence &&
               headCode == o.headCode && std::equal(c, c + 4, o.c);
    }
};

std::vector<Delivered> delivered;

// Console lines carry the time of day: both runs see the same one.
void fixedClock(PlatLocalTime* local, int64_t* seconds) {
    if (local != nullptr) *local = PlatLocalTime{2026, 12, 24, 10, 0, 0, 0};
    if (seconds != nullptr) *seconds = 1798106400;
}

void DURIRERA_CALLBACK record(const char* camera, unsigned char* picture, int size, const char* path, int colour,
                              const char* plate, int confidence, const char* headText, int headCode, int c1, int c2,
                              int c3, int c4) {
    Delivered d{camera, path, plate, headText, Bytes(), size, colour, confidence, headCode, {c1, c2, c3, c4}};
    if (picture != nullptr && size > 0) d.picture.assign(picture, picture + size);
    delivered.push_back(d);
}

// Everything a run can be seen to do.
struct Outcome {
    std::vector<int> results;
    std::vector<std::string> console;
    Bytes answers;
    std::vector<Delivered> deliveries;
    Bytes carry;
    int inProgress = 0;
    uint32_t pictureSize = 0;
    Bytes received;  // which pieces arrived whole
};

class StreamDiffTest : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_TRUE(pair.open());
        ASSERT_EQ(platSetNonBlocking(pair.client), PLAT_OK);
        ASSERT_EQ(InitZQRecvImageCallbackFun(record), 0);
        platSetClockOverride(fixedClock);
    }
    void TearDown() override {
        platSetClockOverride(nullptr);
        releasePicture(slot);
        std::memset(slot, 0, sizeof *slot);
        pair.close();
        LibraryTest::TearDown();
    }
    Bytes drainAnswers() {
        Bytes out;
        uint8_t buffer[65536];
        int n;
        while ((n = platRecv(pair.client, buffer, sizeof buffer)) > 0) out.insert(out.end(), buffer, buffer + n);
        return out;
    }
    // The answers frame by frame; the server numbers its own 'V' requests
    // from a counter that runs on from one run to the next.
    static Bytes comparableAnswers(const Bytes& raw) {
        Bytes carry, out;
        for (camsim::Frame& f : camsim::splitFrames(carry, raw.data(), raw.size())) {
            if (f.command == 'V') f.sequence = 0;
            append(out, camsim::encodeFrame(f.sequence, f.command, f.packetCount, f.packetIndex, f.payload));
        }
        return out;
    }
    // Feeds the stream in reads of the given sizes (cycled) through one path.
    Outcome run(const Bytes& stream, const std::vector<size_t>& reads, bool reference) {
        releasePicture(slot);
        std::memset(slot, 0, sizeof *slot);
        slot->link.peer.socket = pair.server;
        std::strcpy(slot->identity.ipText, kIp);
        drainAnswers();
        clearConsole();
        delivered.clear();
        Outcome o;
        size_t k = 0;
        for (size_t at = 0; at < stream.size(); ++k) {
            size_t n = std::min(reads[k % reads.size()], stream.size() - at);
            int count = static_cast<int>(n);
            o.results.push_back(reference ? referenceFeedReceivedBytes(stream.data() + at, count, slot)
                                          : feedCameraBytes(stream.data() + at, count, slot));
            at += n;
        }
        o.console = consoleLines();
        o.answers = comparableAnswers(drainAnswers());
        o.deliveries = delivered;
        o.carry.assign(slot->link.carry.bytes, slot->link.carry.bytes + slot->link.carry.length);
        o.inProgress = slot->plate.picture.inProgress;
        o.pictureSize = slot->plate.pictureSize;
        for (uint8_t r : slot->plate.picture.pieceReceived) o.received.push_back(r & 1);
        return o;
    }
    void expectSame(const Bytes& stream, const std::vector<size_t>& reads, const std::string& name) {
        Outcome a = run(stream, reads, true);
        Outcome b = run(stream, reads, false);
        EXPECT_EQ(a.results, b.results) << name;
        EXPECT_EQ(a.console, b.console) << name;
        EXPECT_EQ(a.answers, b.answers) << name;
        EXPECT_EQ(a.deliveries.size(), b.deliveries.size()) << name;
        EXPECT_TRUE(a.deliveries == b.deliveries) << name;
        EXPECT_EQ(a.carry, b.carry) << name;
        EXPECT_EQ(a.inProgress, b.inProgress) << name;
        EXPECT_EQ(a.pictureSize, b.pictureSize) << name;
        EXPECT_EQ(a.received, b.received) << name;
    }

    ClientSlot* slot = &clientTable[0];
    LoopbackPair pair;
};

// ---- generated streams ------------------------------------------------------------

// Picks bytes either uniformly or mostly among FF, FB, FE and the escape codes.
struct ByteSource {
    std::mt19937& rng;
    bool ffHeavy;
    uint8_t next() {
        if (!ffHeavy) return static_cast<uint8_t>(rng());
        static const uint8_t special[] = {0xFF, 0xFF, 0xFF, 0xFB, 0xFE, 0xFC, 0xBB, 0xEE};
        return rng() % 4 != 0 ? special[rng() % 8] : static_cast<uint8_t>(rng());
    }
    Bytes bytes(size_t n) {
        Bytes b(n);
        for (uint8_t& x : b) x = next();
        return b;
    }
};

// A stream of a few plate transfers and other frames, each frame possibly
// lost, repeated, broken, oversize or cut short, with junk between.
Bytes makeStream(std::mt19937& rng, bool ffHeavy) {
    ByteSource src{rng, ffHeavy};
    Bytes stream;
    int transfers = 1 + static_cast<int>(rng() % 3);
    for (int t = 0; t < transfers; ++t) {
        uint32_t sequence = 1700000000u + static_cast<uint32_t>(rng() % 3);  // repeats now and then
        size_t size = 1 + rng() % 9000;
        Bytes picture = ffHeavy ? src.bytes(size) : camsim::makePicture(std::max<size_t>(size, 200), {{1, 2, 3, 4}});
        size = picture.size();
        uint16_t pieces = static_cast<uint16_t>((size + 1023) / 1024);
        uint16_t count = static_cast<uint16_t>(pieces + 1);
        std::vector<Bytes> frames;
        frames.push_back(camsim::encodeFrame(
            sequence, 'J', count, 0, camsim::longHeadPayload(camsim::PlateHead(), static_cast<uint32_t>(size))));
        for (uint16_t i = 1; i <= pieces; ++i) {
            size_t from = (i - 1) * 1024u, n = std::min<size_t>(1024, size - from);
            Bytes payload(picture.begin() + static_cast<std::ptrdiff_t>(from),
                          picture.begin() + static_cast<std::ptrdiff_t>(from + n));
            if (rng() % 20 == 0) payload.resize(n + rng() % 1500, 0x5A);  // oversize
            if (rng() % 25 == 0) payload.resize(rng() % (n + 1));         // short
            frames.push_back(camsim::encodeFrame(sequence, 'J', count, i, payload));
        }
        if (rng() % 3 == 0) frames.push_back(camsim::encodeFrame(7, 'F', 1, 0, Bytes()));
        if (rng() % 4 == 0) frames.push_back(camsim::encodeFrame(8, 'a', 1, 0, src.bytes(rng() % 60)));
        if (rng() % 6 == 0) frames.push_back(camsim::encodeFrame(9, 'b', 1, 0, src.bytes(2061)));  // too long
        std::shuffle(frames.begin() + 1, frames.end() - 1, rng);
        for (const Bytes& f : frames) {
            uint32_t what = static_cast<uint32_t>(rng() % 40);
            if (what == 0) continue;  // lost
            Bytes g = f;
            if (what == 1) g[1 + rng() % (g.size() - 2)] ^= static_cast<uint8_t>(1 + rng() % 255);  // broken
            if (what == 2) g.resize(rng() % g.size());                                              // cut short
            append(stream, g);
            if (what == 3) append(stream, g);                            // repeated
            if (rng() % 10 == 0) append(stream, src.bytes(rng() % 40));  // junk, stray delimiters
        }
    }
    return stream;
}

std::vector<size_t> makeReads(std::mt19937& rng) {
    switch (rng() % 5) {
    case 0: return {1};
    case 1: return {8303};
    case 2: return {1u << 20};
    case 3: return {1 + rng() % 64, 1 + rng() % 3000};
    default: {
        std::vector<size_t> v;
        for (int i = 0; i < 16; ++i) v.push_back(1 + rng() % 9000);
        return v;
    }
    }
}

TEST_F(StreamDiffTest, GeneratedStreamsGiveTheSameOutcome) {
    struct Kind {
        const char* name;
        bool ffHeavy;
        int streams;
    } kinds[] = {{"random bytes", false, 150}, {"FF-heavy bytes", true, 150}};
    for (const Kind& kind : kinds) {
        std::mt19937 rng(kind.ffHeavy ? 1717 : 17);
        size_t pictures = 0;
        for (int i = 0; i < kind.streams; ++i) {
            Bytes stream = makeStream(rng, kind.ffHeavy);
            expectSame(stream, makeReads(rng), std::string(kind.name) + " #" + std::to_string(i));
            if (HasFailure()) return;
            pictures += delivered.size();
        }
        // The streams do reach the pictures.
        EXPECT_GT(pictures, static_cast<size_t>(kind.streams)) << kind.name;
    }
}

// The fuzzer's seeds, read as stream_fuzz reads them (byte 0 chooses the
// read size) and also in a few fixed read sizes.
TEST_F(StreamDiffTest, FuzzCorpusGivesTheSameOutcome) {
    std::string here = __FILE__;
    std::string seeds = here.substr(0, here.rfind("tests")) + "fuzz/corpus/stream_fuzz/";
    DIR* dir = opendir(seeds.c_str());
    ASSERT_NE(dir, nullptr) << seeds;
    int files = 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(seeds + e->d_name, std::ios::binary);
        Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (data.size() < 2) continue;
        ++files;
        size_t step = (data[0] >> 1) == 0x7F ? data.size() : 1 + static_cast<size_t>(data[0] >> 1) * 64;
        Bytes stream(data.begin() + 1, data.end());
        for (size_t reads : {step, size_t(1), size_t(13), size_t(2075), size_t(8303), size_t(1) << 20})
            expectSame(stream, {reads}, std::string(e->d_name) + " in reads of " + std::to_string(reads));
    }
    closedir(dir);
    EXPECT_GT(files, 10);
}

// ---- the parts of a picture that no whole piece filled -----------------------------

TEST_F(StreamDiffTest, PartsNoWholePieceFilledAreDeliveredAsZeros) {
    const uint32_t size = 3000;  // parts of 1,024, 1,024 and 952 bytes
    Bytes picture(size);
    for (uint32_t i = 0; i < size; ++i) picture[i] = static_cast<uint8_t>(1 + i % 250);
    auto part = [&](int index, size_t n) {
        size_t from = (index - 1) * 1024u;
        Bytes b(n, 0);
        for (size_t i = 0; i < n && from + i < size; ++i) b[i] = picture[from + i];
        return b;
    };
    auto piece = [](int index, const Bytes& payload) {
        return camsim::encodeFrame(42, 'J', 4, static_cast<uint16_t>(index), payload);
    };
    auto broken = [&](int index, const Bytes& payload) {
        Bytes f = piece(index, payload);
        f[f.size() - 3] ^= 0x01;  // the checksum no longer matches
        return f;
    };
    // What is expected: zeros, then every whole piece's bytes where they go.
    auto expect = [&](std::initializer_list<std::pair<int, Bytes>> whole) {
        Bytes e(size, 0);
        for (const auto& w : whole) {
            size_t from = (w.first - 1) * 1024u;
            for (size_t i = 0; i < w.second.size() && from + i < size; ++i) e[from + i] = w.second[i];
        }
        return e;
    };
    const Bytes oversize1 = part(1, 1500);  // reaches 476 bytes into part 2
    struct Case {
        const char* name;
        std::vector<Bytes> pieces;  // after the head; the stream ends with a new head
        Bytes expected;
    } cases[] = {
        {"all pieces",
         {piece(1, part(1, 1024)), piece(2, part(2, 1024)), piece(3, part(3, 952))},
         expect({{1, part(1, 1024)}, {2, part(2, 1024)}, {3, part(3, 952)}})},
        {"piece 2 lost",
         {piece(1, part(1, 1024)), piece(3, part(3, 952))},
         expect({{1, part(1, 1024)}, {3, part(3, 952)}})},
        {"piece 2 broken", {piece(1, part(1, 1024)), broken(2, part(2, 1024))}, expect({{1, part(1, 1024)}})},
        {"piece 2 broken, then whole",
         {broken(2, part(2, 1024)), piece(2, part(2, 1024))},
         expect({{2, part(2, 1024)}})},
        {"piece 2 whole, then broken",
         {piece(2, part(2, 1024)), broken(2, Bytes(1024, 0x77))},
         expect({{2, part(2, 1024)}})},
        {"piece 2 short", {piece(2, part(2, 100))}, expect({{2, part(2, 100)}})},
        {"piece 2 whole, then short",
         {piece(2, part(2, 1024)), piece(2, Bytes(10, 0x66))},
         expect({{2, part(2, 1024)}, {2, Bytes(10, 0x66)}})},
        {"oversize piece 1 reaches into part 2", {piece(1, oversize1)}, expect({{1, oversize1}})},
        {"piece 2, then oversize piece 1 over it",
         {piece(2, part(2, 1024)), piece(1, oversize1)},
         expect({{2, part(2, 1024)}, {1, oversize1}})},
        {"oversize piece 1, then broken piece 2",
         {piece(1, oversize1), broken(2, Bytes(1024, 0x77))},
         expect({{1, oversize1}})},
        {"broken oversize piece 1", {broken(1, oversize1)}, expect({})},
        {"piece 3 past the end", {piece(3, Bytes(1024, 0x44))}, expect({{3, Bytes(952, 0x44)}})},
    };
    for (const Case& c : cases) {
        for (bool reference : {false, true}) {
            Bytes stream = camsim::encodeFrame(42, 'J', 4, 0, camsim::longHeadPayload(camsim::PlateHead(), size));
            for (const Bytes& p : c.pieces) append(stream, p);
            // A new head delivers the unfinished picture.
            append(stream, camsim::encodeFrame(43, 'J', 2, 0, camsim::shortHeadPayload(0)));
            Outcome o = run(stream, {1u << 20}, reference);
            ASSERT_EQ(o.deliveries.size(), 1u) << c.name;
            EXPECT_EQ(camsim::hex(o.deliveries[0].picture), camsim::hex(c.expected))
                << c.name << (reference ? " (reference)" : "");
        }
    }
}

}  // namespace
