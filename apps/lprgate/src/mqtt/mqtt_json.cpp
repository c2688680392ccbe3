// lprgate MQTT bridge: the JSON messages it publishes.
#include "mqtt/mqtt_json.h"

#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

namespace {

// Builds the JSON texts for passes, state reports and white list progress. Each builder fills a
// json object from a PassRecord or GateEvent, writes its time through mqttTimeText and ends in
// dump, so the output form is decided in one place.
std::string dump(const nlohmann::json& j) {
    // Texts that are not UTF-8 (a camera's odd bytes) become U+FFFD
    // instead of failing the message.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string mqttTimeText(int64_t timeMs) {
    int64_t seconds = timeMs / 1000;
    int ms = static_cast<int>(timeMs % 1000);
    // Division truncates toward zero, so a time before 1970 can leave a negative remainder and has
    // to borrow a second: -1 gives 0 s and -1 ms, which becomes -1 s and 999 ms, or 23:59:59.999.
    if (ms < 0) {
        ms += 1000;
        seconds -= 1;
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    // Fails when the year does not fit tm_year; the message then carries an empty time.
    if (gmtime_r(&t, &utc) == nullptr) return "";
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, ms);
    return text;
}

std::string mqttPassJson(const std::string& site, const PassRecord& p, const std::string& pictureBase) {
    nlohmann::json j = {
        {"site", site},
        {"id", p.id},
        {"time", mqttTimeText(p.timeMs)},
        {"timeMs", p.timeMs},
        {"camera", p.camera},
        {"plate", p.plate},
        {"colour", p.colour},
        {"confidence", p.confidence},
        {"rect", {{"left", p.left}, {"top", p.top}, {"right", p.right}, {"bottom", p.bottom}}},
        {"headText", p.headText},
        {"headCode", p.headCode},
        {"pictureSize", p.pictureSize},
    };
    // The path brings its own leading slash, so pictureBase is expected without one at its end.
    if (!pictureBase.empty()) j["pictureUrl"] = pictureBase + "/api/passes/" + std::to_string(p.id) + "/picture";
    return dump(j);
}

std::string mqttStateJson(const GateEvent& e) {
    // The inner braces become JSON arrays because their elements are not pairs that begin with a
    // string.
    nlohmann::json j = {
        {"time", mqttTimeText(e.timeMs)},
        {"type0", {e.type0[0], e.type0[1], e.type0[2], e.type0[3]}},
        {"type1", {e.type1[0], e.type1[1]}},
    };
    return dump(j);
}

std::string mqttWhiteListJson(const GateEvent& e) {
    nlohmann::json j = {
        {"time", mqttTimeText(e.timeMs)},
        {"progress", e.progress},
        {"state", e.state},
        {"end", e.kind == GATE_EVENT_WHITELIST_END},
    };
    return dump(j);
}
