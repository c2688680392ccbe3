// lprgate MQTT bridge: the JSON messages it publishes.
#ifndef LPRGATE_MQTT_JSON_H
#define LPRGATE_MQTT_JSON_H

#include <cstdint>
#include <string>

#include "hub/events.h"
#include "store/store.h"

// durirera/<site>/<camera>/pass:
//   {"site":..,"id":..,"time":"2026-12-24T10:00:00.123Z","timeMs":..,
//    "camera":..,"plate":..,"colour":..,"confidence":..,
//    "rect":{"left":..,"top":..,"right":..,"bottom":..},
//    "headText":..,"headCode":..,"pictureSize":..[,"pictureUrl":..]}
// "id" is unique within the site: consumers recognise a message they have
// seen by (site, id). pictureUrl is left out when pictureBase is empty;
// else it is pictureBase + "/api/passes/<id>/picture".
std::string mqttPassJson(const std::string& site, const PassRecord& pass, const std::string& pictureBase);

// durirera/<site>/<camera>/state: {"time":..,"type0":[4 flags],"type1":[2 flags]}
std::string mqttStateJson(const GateEvent& event);

// durirera/<site>/<camera>/whitelist:
//   {"time":..,"progress":..,"state":..,"end":true|false}
std::string mqttWhiteListJson(const GateEvent& event);

// "2026-12-24T10:00:00.123Z" for UTC milliseconds.
std::string mqttTimeText(int64_t timeMs);

#endif
