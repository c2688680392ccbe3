// lprgate MQTT bridge: log lines.
#include "mqtt_log.h"

#include <cstdarg>
#include <cstdio>

#include "gate_log.h"

// Formats a message, cut to 1,023 bytes, and passes it to gateLog with a prefix.
void mqttLog(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Passed through %s, so percent signs in the text stay plain.
    gateLog("mqtt: %s", text);
}
