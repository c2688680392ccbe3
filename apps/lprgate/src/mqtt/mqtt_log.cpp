// lprgate MQTT bridge: log lines.
#include "mqtt/mqtt_log.h"

#include <cstdarg>

#include "system/gate_log.h"

void mqttLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    gateLogV("mqtt: ", format, args);
    va_end(args);
}
