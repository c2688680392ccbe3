// lprgate: passes, cameras and events as JSON (UTF-8).
#ifndef LPRGATE_HTTP_JSON_H
#define LPRGATE_HTTP_JSON_H

#include <nlohmann/json.hpp>

#include "library/cameras.h"
#include "store/pass_intake.h"
#include "hub/events.h"
#include "pass_record.h"

nlohmann::json passJson(const PassRecord& pass);
nlohmann::json cameraJson(const CameraView& camera);
// Whether passes are being stored: ok, message, spooled, picturesWaiting, lost.
nlohmann::json storeHealthJson(const IntakeHealth& health);
// The event's SSE type ("pass", "online", ...) and its data.
const char* eventType(GateEventKind kind);
nlohmann::json eventJson(const GateEvent& event);
// Text that is not valid UTF-8 is replaced so JSON can always be written.
std::string safeText(const std::string& text);

#endif
