// What one log line costs the thread that writes it: the line of a plate
// result through writeLogLine, against formatting the same line into a
// buffer (the raw baseline: what no log can avoid). The log writes into a
// temporary folder; the queue is flushed outside the timed loop, and the
// lines lost to a full queue are reported (a caller that outruns the disk
// loses lines instead of waiting).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "DURIRera.h"
#include "log/log.h"
#include "log/log_queue.h"
#include "platform/platform.h"

namespace {

const char* const kFormat = "Recv(%s):车牌:%s,颜色:%s,可信度:%d,抓拍时间戳:%s,车牌坐标:{%d,%d,%d,%d}\n";

void formatOnly(benchmark::State& state) {
    char line[LOG_LINE_SIZE];
    for (auto _ : state) {
        int n = std::snprintf(line, sizeof line, kFormat, "192.168.1.10", "京A12345", "蓝", 95, "2026-03-05 07:08:09",
                              220, 240, 300, 300);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(formatOnly)->Name("raw: format the line");

void logLine(benchmark::State& state) {
    static bool ready = false;
    if (state.thread_index() == 0 && !ready) {
        char temp[512];
        if (platMakeTempFolder(temp, sizeof temp) == PLAT_OK) zezavaEnableSaveLog(1, 5, 7, temp);
        ready = true;
    }
    for (auto _ : state)
        writeLogLine(LOG_INFO, LOG_CLIENT, kFormat, "192.168.1.10", "京A12345", "蓝", 95, "2026-03-05 07:08:09", 220,
                     240, 300, 300);
    // After the timed loop: what the log thread still has to write.
    if (state.thread_index() == 0) {
        flushLog();
        state.counters["lost"] = static_cast<double>(lostLogLinesForTests());
    }
}
BENCHMARK(logLine)->Name("writeLogLine")->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
