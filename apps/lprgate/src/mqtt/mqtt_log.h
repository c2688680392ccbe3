// lprgate MQTT bridge: its lines in the gate's log ("mqtt: ..."). Never
// given a secret.
#ifndef LPRGATE_MQTT_LOG_H
#define LPRGATE_MQTT_LOG_H

void mqttLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
