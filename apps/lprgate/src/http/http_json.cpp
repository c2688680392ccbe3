// lprgate: JSON of passes, cameras and events.
#include "http/http_json.h"

#include "common/gbk_text.h"
#include "store/lane_names.h"

namespace {

// Two lower-case digits for a byte, the high half first: the bytes B2 41 come out as "b241". Empty
// input gives an empty string.
std::string hexOf(const std::string& bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (char ch : bytes) {
        // Where plain char is signed, a byte from 0x80 up would be negative and index before the
        // table; the cast keeps both halves within 0-15.
        unsigned char b = static_cast<unsigned char>(ch);
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

}  // namespace

// Valid UTF-8 passes through untouched. Otherwise the ASCII bytes stay and a byte from 0x80 up
// becomes one U+FFFD, so a two-byte character shows as two marks. The JSON library throws when it
// writes a string that is not UTF-8, so text from outside has to come through here first.
std::string safeText(const std::string& text) {
    if (isUtf8(text)) return text;
    std::string out;
    for (char c : text) out += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : std::string("\xEF\xBF\xBD");
    return out;
}

nlohmann::json passJson(const PassRecord& p) {
    nlohmann::json j;
    j["id"] = p.id;
    j["time"] = p.timeMs;
    j["camera"] = safeText(p.camera);
    j["lane"] = safeText(laneShownAs(p.camera));
    j["plate"] = safeText(p.plate);
    // The raw bytes need not be valid UTF-8, so they travel as hex and lose nothing, while "plate"
    // may carry replacement marks.
    j["plateGbk"] = hexOf(p.plateGbk);
    j["colour"] = p.colour;
    j["confidence"] = p.confidence;
    j["rect"] = {p.left, p.top, p.right, p.bottom};
    j["headText"] = safeText(p.headText);
    j["headCode"] = p.headCode;
    j["pictureSize"] = p.pictureSize;
    // A link needs both a picture path and a positive id, because the picture route refuses ids
    // below 1. Otherwise the field is null rather than absent.
    if (!p.picturePath.empty() && p.id > 0) j["pictureUrl"] = "/api/passes/" + std::to_string(p.id) + "/picture";
    else j["pictureUrl"] = nullptr;
    return j;
}

nlohmann::json storeHealthJson(const IntakeHealth& h) {
    nlohmann::json j;
    // Pictures still waiting do not make the store unhealthy; a failure text, a spooled pass or a
    // lost one does.
    j["ok"] = h.storeFailure.empty() && h.spooled == 0 && h.lost == 0;
    j["message"] = safeText(h.storeFailure);
    j["spooled"] = h.spooled;
    j["picturesWaiting"] = h.picturesWaiting;
    j["lost"] = h.lost;
    return j;
}

nlohmann::json cameraJson(const CameraView& c) {
    nlohmann::json j;
    j["name"] = safeText(c.name);
    j["lane"] = safeText(laneShownAs(c.name));
    j["online"] = c.online;
    j["changed"] = c.changedMs;
    // Both arms are spelled out as json because the conditional needs one common type.
    j["leftReason"] = c.online ? nlohmann::json(nullptr)
                               : nlohmann::json{{"code", c.leftReason}, {"text", safeText(c.leftReasonText)}};
    j["lastPass"] = c.hasPass ? passJson(c.lastPass) : nlohmann::json(nullptr);
    j["whitelist"] = {{"progress", c.whitelistProgress}, {"state", c.whitelistState}};
    if (c.hasState)
        j["state"] = {{"type0", {c.type0[0], c.type0[1], c.type0[2], c.type0[3]}}, {"type1", {c.type1[0], c.type1[1]}}};
    else j["state"] = nullptr;
    return j;
}

const char* eventType(GateEventKind kind) {
    switch (kind) {
    case GATE_EVENT_PASS: return "pass";
    case GATE_EVENT_ONLINE: return "online";
    case GATE_EVENT_OFFLINE: return "offline";
    case GATE_EVENT_STATE: return "state";
    case GATE_EVENT_WHITELIST_PROGRESS: return "whitelist-progress";
    case GATE_EVENT_WHITELIST_END: return "whitelist-end";
    case GATE_EVENT_COMMAND: return "command";
    }
    // Reached only by a value outside the enumerators above; the caller still gets a usable name.
    return "event";
}

nlohmann::json eventJson(const GateEvent& e) {
    nlohmann::json j;
    j["camera"] = safeText(e.camera);
    j["time"] = e.timeMs;
    // An online event has no case here, so it carries only the camera and the time.
    switch (e.kind) {
    case GATE_EVENT_PASS: j["pass"] = passJson(e.pass); break;
    case GATE_EVENT_OFFLINE: j["reason"] = {{"code", e.reason}, {"text", safeText(e.reasonText)}}; break;
    case GATE_EVENT_STATE:
        j["type0"] = {e.type0[0], e.type0[1], e.type0[2], e.type0[3]};
        j["type1"] = {e.type1[0], e.type1[1]};
        break;
    case GATE_EVENT_WHITELIST_PROGRESS:
    case GATE_EVENT_WHITELIST_END:
        j["progress"] = e.progress;
        j["state"] = e.state;
        break;
    case GATE_EVENT_COMMAND:
        j["action"] = e.action;
        j["code"] = e.code;
        j["meaning"] = safeText(e.meaning);
        j["source"] = e.source;
        break;
    default: break;
    }
    return j;
}
