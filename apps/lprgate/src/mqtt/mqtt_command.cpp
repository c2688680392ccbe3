// lprgate MQTT bridge: command requests and results.
#include "mqtt/mqtt_command.h"

#include <string>

#include <nlohmann/json.hpp>

#include "mqtt/json_limits.h"

namespace {

// Turns a command's MQTT payload into a checked MqttCommandRequest, and a request with its outcome
// into the JSON result. Parsing copies camera and action first, then tests size, nesting, object
// shape, id and action name in that order, stopping at the first failure with error set. The id
// travels as JSON text from the parse to the result, so it comes back with its own JSON type.
enum : size_t { ID_LIMIT = 256 };

const char* const kActions[] = {"open",   "close", "hold", "release", "capture",
                                "reboot", "query", "led",  "voice",   "whitelist"};

}  // namespace

bool mqttIsCommandAction(const std::string& action) {
    for (const char* a : kActions)
        if (action == a) return true;
    return false;
}

void mqttParseCommand(const std::string& camera, const std::string& action, const void* payload, int payloadLength,
                      MqttCommandRequest* out) {
    *out = MqttCommandRequest{};
    out->camera = camera;
    out->action = action;
    // Tested before the payload is copied, so an oversized body is never held twice; its result
    // carries no id.
    if (payloadLength > MQTT_COMMAND_BODY_LIMIT) {
        out->error = "the body is larger than " + std::to_string(MQTT_COMMAND_BODY_LIMIT) + " bytes";
        return;
    }
    std::string text;
    if (payload != nullptr && payloadLength > 0)
        text.assign(static_cast<const char*>(payload), static_cast<size_t>(payloadLength));
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) text = "{}";
    // Must come before the parse: a deeper text never becomes a json value that dump would walk
    // recursively.
    if (!jsonDepthWithin(text)) {
        out->error = "the body is nested deeper than " + std::to_string(JSON_DEPTH_LIMIT) + " levels";
        return;
    }
    // The false turns exceptions off: malformed text gives a discarded value, tested next.
    nlohmann::json body = nlohmann::json::parse(text, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        out->error = "the body is not a JSON object";
        return;
    }
    // The id comes back in the result: only one of bounded size (its
    // nesting is bounded by the check above).
    auto id = body.find("id");
    if (id != body.end()) {
        std::string idText = id->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (idText.size() > ID_LIMIT) {
            out->error = "id takes at most " + std::to_string(ID_LIMIT) + " bytes as JSON";
            return;
        }
        out->id = idText;
    }
    // Tested after the id is kept, so the result for an unknown action can still be matched to its
    // request.
    if (!mqttIsCommandAction(action)) {
        out->error = "unknown action (open, close, hold, release, capture, reboot, query, led, voice, whitelist)";
        return;
    }
    out->body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string mqttCommandResultJson(const MqttCommandRequest& request, int code, const std::string& meaning) {
    nlohmann::json result = nlohmann::json::object();
    // The id is JSON text and is parsed back: the text 7 goes out as a number, not as a string.
    if (!request.id.empty()) result["id"] = nlohmann::json::parse(request.id, nullptr, false);
    result["camera"] = request.camera;
    result["action"] = request.action;
    result["code"] = code;
    result["meaning"] = meaning;
    return result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
