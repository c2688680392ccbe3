// Codec and reassembly throughput, each beside memcpy of the same bytes in
// the same run. After the usual table it prints each case's rate as a
// ratio to its memcpy (the medians when run with repetitions):
//   codec_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// Cases (bytes counted are the frame's bytes on the wire):
//  - encode of a 2,061-byte payload: random bytes (about 24 escapes, so the
//    encoder meets the 2,074-byte limit near the end and fails), all 0xFF
//    (fails at the limit halfway), and the largest random and all-0xFF
//    payloads that do fit;
//  - decode of the largest frames the receive side takes (2,075 bytes):
//    random payload, and all 0xFF;
//  - reassembly of one read holding four frames of random payload (about
//    8 KB) through feedReceivedBytes and the dispatch (command 'E');
//  - ingest of one whole plate result (head and 256 pieces of a 256 KiB
//    picture) in reads of 8,303 and of 65,536 bytes, through the handlers
//    to a callback that does nothing; the answers go over loopback and are
//    read away. This is the receive thread's work per picture without the
//    system calls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "DURIRera.h"
#include "camsim/camsim.h"
#include "camsim/plate.h"
#include "link/codec.h"
#include "link/stream.h"
#include "platform/platform.h"
#include "server/dispatch.h"
#include "table/client_table.h"

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes b(n);
    for (uint8_t& v : b) v = static_cast<uint8_t>(random());
    return b;
}

size_t escapesIn(const Bytes& b) {
    size_t n = 0;
    for (uint8_t v : b) n += v == 0xFF || v == 0xFB || v == 0xFE;
    return n;
}

// The longest prefix of b whose frame (header and sum assumed plain) stays
// within maxFrame bytes.
Bytes fitting(const Bytes& b, size_t maxFrame) {
    Bytes out;
    size_t wire = 2 + 13 + 2;  // delimiters, header, sum with room for escapes
    for (uint8_t v : b) {
        size_t cost = (v == 0xFF || v == 0xFB || v == 0xFE) ? 2 : 1;
        if (wire + cost > maxFrame) break;
        wire += cost;
        out.push_back(v);
    }
    return out;
}

Bytes encoded(const Bytes& payload, uint8_t command = 'E') {
    LinkMessage m = {1, command, 1, 0, static_cast<uint16_t>(payload.size()), const_cast<uint8_t*>(payload.data()), 0};
    uint8_t out[LINK_FRAME_MAX];
    int length = 0;
    if (encodeLinkMessage(&m, out, &length) < 0) return Bytes();
    return Bytes(out, out + length);
}

void memcpyOf(benchmark::State& state, size_t size) {
    Bytes from = randomBytes(size, 1);
    Bytes to(size);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void encodeOf(benchmark::State& state, Bytes payload) {
    LinkMessage m = {1, 'E', 1, 0, static_cast<uint16_t>(payload.size()), payload.data(), 0};
    uint8_t out[LINK_FRAME_MAX];
    int length = 0;
    int result = 0;
    for (auto _ : state) {
        result = encodeLinkMessage(&m, out, &length);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(out);
    }
    // A failed encoding still walked to the limit: count the frame bytes it
    // would have had up to there.
    size_t bytes = result > 0 ? static_cast<size_t>(result) : static_cast<size_t>(LINK_FRAME_MAX);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.SetLabel(result > 0 ? std::to_string(result) + "-byte frame" : "fails at the limit (-2)");
}

void decodeOf(benchmark::State& state, Bytes frame) {
    static uint8_t payload[LINK_DECODE_PAYLOAD_SIZE];
    LinkMessage m = {0, 0, 0, 0, 0, payload, 0};
    int result = 0;
    for (auto _ : state) {
        result = decodeLinkFrame(frame.data(), static_cast<int>(frame.size()), &m);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
    state.SetLabel(result == 0 ? std::to_string(frame.size()) + "-byte frame" : "DOES NOT DECODE");
}

void reassemblyOf(benchmark::State& state, Bytes read) {
    ClientSlot* slot = &clientTable[0];
    std::memset(slot, 0, sizeof *slot);
    std::strcpy(slot->identity.ipText, "127.0.0.2");
    for (auto _ : state) {
        feedCameraBytes(read.data(), static_cast<int>(read.size()), slot);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * read.size()));
    state.SetLabel(std::to_string(read.size()) + " bytes, 4 frames");
}

void DURIRERA_CALLBACK ignorePicture(const char*, unsigned char*, int, const char*, int, const char*, int, const char*,
                                     int, int, int, int, int) {}

// One transfer of a 256 KiB picture as a camera sends it.
Bytes pictureTransfer() {
    camsim::Camera unused;
    camsim::Bytes picture = camsim::makePicture(256 * 1024, {{1, 2, 3, 4}});
    camsim::PlateTransfer t(unused, 1700000000u, picture);
    return t.encodeAll(camsim::longHeadPayload(camsim::PlateHead(), static_cast<uint32_t>(picture.size())));
}

void ingestOf(benchmark::State& state, const Bytes& transfer, size_t readSize) {
    PlatSocket listener, client, server;
    int stage = 0;
    char ip[16];
    uint32_t port = 0;
    if (platListen(0, 1, &listener, &stage) != PLAT_OK ||
        platConnect("127.0.0.2", "127.0.0.1", static_cast<uint16_t>(platLocalPort(listener)), &client) != PLAT_OK) {
        state.SkipWithError("no loopback pair");
        return;
    }
    while (platAccept(listener, &server, ip, &port) != PLAT_OK) platSleepMs(1);
    platSetNonBlocking(client);
    zezavaEnableSaveLog(0, 0, 0, nullptr);
    zezavaEnableSaveImage(0, nullptr);
    InitZQRecvImageCallbackFun(ignorePicture);
    ClientSlot* slot = &clientTable[0];
    std::memset(slot, 0, sizeof *slot);
    slot->link.peer.socket = server;
    std::strcpy(slot->identity.ipText, "127.0.0.2");
    uint8_t answers[4096];
    for (auto _ : state) {
        for (size_t at = 0; at < transfer.size(); at += readSize) {
            size_t n = std::min(readSize, transfer.size() - at);
            feedCameraBytes(transfer.data() + at, static_cast<int>(n), slot);
        }
        while (platRecv(client, answers, sizeof answers) > 0) {}
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * transfer.size()));
    state.SetLabel(std::to_string(transfer.size()) + " bytes per picture");
    std::memset(slot, 0, sizeof *slot);
    platCloseSocket(client);
    platCloseSocket(server);
    platCloseSocket(listener);
}

// Remembers each case's rate and prints the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With --benchmark_repetitions the median is the figure kept.
            auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end()) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            rates_[run.run_name.str()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-28s %12s %12s %8s\n", "case", "MB/s", "memcpy MB/s", "ratio");
        for (const auto& entry : rates_) {
            const std::string& name = entry.first;
            if (name.rfind("memcpy/", 0) == 0) continue;
            auto base = rates_.find("memcpy/" + name);
            if (base == rates_.end()) continue;
            std::printf("%-28s %12.0f %12.0f %8.3f\n", name.c_str(), entry.second / 1e6, base->second / 1e6,
                        entry.second / base->second);
        }
    }

  private:
    std::map<std::string, double> rates_;
};

void registerPair(const std::string& name, size_t bytes, std::function<void(benchmark::State&)> run) {
    benchmark::RegisterBenchmark(name.c_str(), [run](benchmark::State& s) { run(s); });
    benchmark::RegisterBenchmark(("memcpy/" + name).c_str(), [bytes](benchmark::State& s) { memcpyOf(s, bytes); });
}

}  // namespace

int main(int argc, char** argv) {
    const Bytes random2061 = randomBytes(2061, 42);
    const Bytes ff2061(2061, 0xFF);
    const Bytes randomFit = fitting(random2061, LINK_FRAME_MAX);
    const Bytes ffFit = fitting(ff2061, LINK_FRAME_MAX);
    const Bytes randomDecodable = encoded(fitting(random2061, LINK_FRAME_MAX - 1));
    const Bytes ffDecodable = encoded(fitting(ff2061, LINK_FRAME_MAX - 1));
    Bytes read;
    for (uint32_t seed = 7; seed < 11; ++seed) {
        Bytes f = encoded(fitting(randomBytes(2061, seed), LINK_FRAME_MAX - 1));
        read.insert(read.end(), f.begin(), f.end());
    }
    std::printf("random 2,061-byte payload: %zu escapes; fitting random payload %zu bytes, 0xFF %zu bytes\n",
                escapesIn(random2061), randomFit.size(), ffFit.size());

    registerPair("encode/random_2061", LINK_FRAME_MAX, [&](benchmark::State& s) { encodeOf(s, random2061); });
    registerPair("encode/ff_2061", LINK_FRAME_MAX, [&](benchmark::State& s) { encodeOf(s, ff2061); });
    registerPair("encode/random_fitting", encoded(randomFit).size(),
                 [&](benchmark::State& s) { encodeOf(s, randomFit); });
    registerPair("encode/ff_fitting", encoded(ffFit).size(), [&](benchmark::State& s) { encodeOf(s, ffFit); });
    registerPair("decode/random", randomDecodable.size(), [&](benchmark::State& s) { decodeOf(s, randomDecodable); });
    registerPair("decode/ff", ffDecodable.size(), [&](benchmark::State& s) { decodeOf(s, ffDecodable); });
    registerPair("reassembly/random_4_frames", read.size(), [&](benchmark::State& s) { reassemblyOf(s, read); });
    const Bytes transfer = pictureTransfer();
    registerPair("ingest/picture_256k_reads_8303", transfer.size(),
                 [&](benchmark::State& s) { ingestOf(s, transfer, 8303); });
    registerPair("ingest/picture_256k_reads_65536", transfer.size(),
                 [&](benchmark::State& s) { ingestOf(s, transfer, 65536); });

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
