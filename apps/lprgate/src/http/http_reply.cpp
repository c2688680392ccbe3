// lprgate: answers and parameters.
#include "http/http_reply.h"

#include <climits>

#include "http/http_json.h"
#include "store/lane_names.h"

namespace {
// The enum is typed size_t so that it compares with string sizes without mixing signed and
// unsigned.
enum : size_t { TEXT_FIELD_LIMIT = 1024 };  // query texts
}  // namespace

// dump() throws on a string that is not UTF-8, so outside text put into the body must have gone
// through safeText.
void sendJson(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json; charset=utf-8");
}

void sendError(httplib::Response& res, int status, const std::string& message) {
    sendJson(res, status, nlohmann::json{{"error", safeText(message)}});
}

// Digits only: a sign, a blank or an empty text is refused. *out is written only on success, so a
// caller's default survives a refusal.
bool parseNumber(const std::string& text, long long low, long long high, long long* out) {
    // 19 digits are as many as the largest long long has; longer input is refused even if it
    // begins with zeros.
    if (text.empty() || text.size() > 19) return false;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        // Tested before multiplying, because signed overflow is undefined. With v at
        // 922337203685477580 a next digit 7 still fits and gives the type's maximum, while 8 is
        // refused.
        if (v > (LLONG_MAX - (c - '0')) / 10) return false;  // past the range of the type
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return false;
    *out = v;
    return true;
}

// When this returns true the answer is complete and the caller must return without sending
// another.
bool sendSearchFailure(httplib::Response& res, int found) {
    if (found == 0) return false;
    if (found == STORE_SEARCH_BUSY) {
        res.set_header("Retry-After", "1");
        sendError(res, 503, "every search connection is busy; try again");
    } else if (found == STORE_SEARCH_TOO_LONG) {
        sendError(res, 422, "the search takes too long: narrow it (a camera, a time range or more of the plate)");
    } else {
        sendError(res, 500, "the store cannot be read");
    }
    return true;
}

// Either header means that the client has described its body, so the request is left alone.
void acceptEmptyPost(const httplib::Request& req) {
    if (req.method != "POST" || req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) return;
    // The request is the server's own object, handed on as const: this
    // header is all that is added, before its body is read.
    const_cast<httplib::Request&>(req).set_header("Content-Length", "0");
}

// Fills the query field by field, so after a false return it is partly set and must not be used.
bool passQueryOf(const httplib::Request& req, PassQuery* q, std::string* error) {
    q->plate = req.get_param_value("plate");
    q->camera = req.get_param_value("camera");
    std::string lane = req.get_param_value("lane");
    if (q->plate.size() > TEXT_FIELD_LIMIT || q->camera.size() > TEXT_FIELD_LIMIT || lane.size() > TEXT_FIELD_LIMIT) {
        *error = "plate and camera take at most 1024 bytes";
        return false;
    }
    if (!lane.empty()) {
        // A lane by its name; a camera without a name by its key.
        std::string camera = laneCameraOf(lane);
        // A lane given in the request overrides the camera parameter read above.
        q->camera = camera.empty() ? lane : camera;
    }
    struct NumberParam {
        const char* name;
        long long low, high;
        const char* refusal;
    };
    // The order is tied to the values array and the assignments below: a row added or moved here
    // must be moved there too.
    static const NumberParam params[] = {{"from", 0, 1LL << 53, "from must be UTC milliseconds (a whole number)"},
                                         {"to", 0, 1LL << 53, "to must be UTC milliseconds (a whole number)"},
                                         {"before", 0, 1LL << 53, "before must be a pass id (a whole number)"},
                                         {"limit", 1, 500, "limit must be a number 1-500"},
                                         {"colour", 0, 5, "colour must be a plate colour 1-5"},
                                         {"noplate", 0, 1, "noplate must be 0 or 1"}};
    // Defaults for parameters that are not given: 50 rows, and 0 for the others.
    long long values[6] = {0, 0, 0, 50, 0, 0};
    for (int i = 0; i < 6; ++i) {
        if (!req.has_param(params[i].name)) continue;
        std::string text = req.get_param_value(params[i].name);
        // A parameter present but blank, as a form sends an unfilled field, counts as not given.
        if (text.empty()) continue;
        if (!parseNumber(text, params[i].low, params[i].high, &values[i])) {
            *error = params[i].refusal;
            return false;
        }
    }
    q->fromMs = values[0];
    q->toMs = values[1];
    q->beforeId = values[2];
    q->limit = static_cast<int>(values[3]);
    q->colour = static_cast<int>(values[4]);
    q->noPlate = values[5] == 1;
    return true;
}
