// lprgate MQTT bridge: log lines.
#include "mqtt_log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>

void mqttLog(const char* format, ...) {
    using namespace std::chrono;
    int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm t{};
    gmtime_r(&seconds, &t);
    char line[1024];
    int n = std::snprintf(line, sizeof line, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ mqtt: ", t.tm_year + 1900,
                          t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms % 1000));
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + n, sizeof line - static_cast<size_t>(n), format, args);
    va_end(args);
    // One write per line, so lines of several threads do not mix.
    std::fprintf(stderr, "%s\n", line);
}
