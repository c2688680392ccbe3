// lprgate MQTT bridge: publishes the gate's events under durirera/<site>/
// and runs the commands that arrive there.
//
//   durirera/<site>/status               "online" (retained), "offline" as the will
//   durirera/<site>/status/store         whether passes are stored (JSON, retained):
//                                        ok, message, spooled, picturesWaiting, lost
//   durirera/<site>/<camera>/pass        one JSON per stored pass, QoS 1, from the outbox
//   durirera/<site>/<camera>/picture     the latest JPEG, retained
//   durirera/<site>/<camera>/online      "1" or "0", retained
//   durirera/<site>/<camera>/state       the signal-and-state report (JSON)
//   durirera/<site>/<camera>/whitelist   transfer progress and end (JSON)
//   durirera/<site>/<camera>/set/<action>   commands (mqtt_command.h) ...
//   durirera/<site>/<camera>/result      ... and their results
//
// Delivery of passes is at least once: a pass leaves the outbox only when
// the broker has acknowledged it, and after a reconnect the unacknowledged
// ones go again, in order. Consumers drop repeats by (site, id).
#ifndef LPRGATE_MQTT_BRIDGE_H
#define LPRGATE_MQTT_BRIDGE_H

#include "options.h"

struct Store;

// Starts the bridge to options->mqttHost (which must be set): queues the
// passes stored since it last ran, subscribes to the event hub and connects
// in the background (reconnecting with growing pauses). Call it after the
// store is open and before the event hub starts. 0, or -1 when a setting
// is unusable or it already runs (logged).
int mqttBridgeStart(const GateOptions* options, Store* store);
// Says "offline", disconnects and stops. Call it after the event hub has
// stopped; what is still in the outbox goes at the next start.
void mqttBridgeStop();

#endif
