// lprgate MQTT bridge: commands that arrive on durirera/<site>/<camera>/set/<action>
// and the results that go back on durirera/<site>/<camera>/result.
//
// The body is a JSON object (an empty body counts as {}); its fields are the
// action's arguments (camera_commands.h); it may nest at most
// JSON_DEPTH_LIMIT levels. A field "id" (any JSON value of at most 256 bytes)
// is echoed in the result: that is how an MQTT 3.1.1 client matches a result
// to its request. MQTT 5 clients may use correlation data instead, which
// the result carries back as a property.
#ifndef LPRGATE_MQTT_COMMAND_H
#define LPRGATE_MQTT_COMMAND_H

#include <string>

struct MqttCommandRequest {
    std::string camera;
    std::string action;
    std::string body;   // the body as a JSON object text, "{}" when empty
    std::string id;     // the "id" field as JSON text, "" when absent
    std::string error;  // why the request cannot run ("" when it can)
};

// Result codes the bridge gives itself, before any camera is asked. They
// follow the library's meaning of -1 (a bad argument).
enum { MQTT_COMMAND_BAD_REQUEST = -1 };

// The largest body taken: a white list of the console's largest CSV (4 MiB)
// with room for its JSON.
enum { MQTT_COMMAND_BODY_LIMIT = 4 * 1024 * 1024 + 64 * 1024 };

// True for the actions a camera command can run.
bool mqttIsCommandAction(const std::string& action);

// Checks a request's action and body (payload may hold any bytes) and fills
// out; a request that cannot run has its error set and still its id when
// one could be read.
void mqttParseCommand(const std::string& camera, const std::string& action, const void* payload, int payloadLength,
                      MqttCommandRequest* out);

// The result message: {"id":..,"camera":..,"action":..,"code":..,"meaning":..}
// ("id" only when the request had one). Texts are UTF-8; bytes that are not
// are replaced, so the result is always valid JSON.
std::string mqttCommandResultJson(const MqttCommandRequest& request, int code, const std::string& meaning);

#endif
