// lprgate: how the console's handlers answer, and how they read numbers.
#ifndef LPRGATE_HTTP_REPLY_H
#define LPRGATE_HTTP_REPLY_H

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <string>

#include "store/store.h"

void sendJson(httplib::Response& res, int status, const nlohmann::json& body);
// {"error": message}; the message in English, translated on the way out
// (http_messages.h).
void sendError(httplib::Response& res, int status, const std::string& message);
// A whole decimal number within [low, high]; false for anything else.
bool parseNumber(const std::string& text, long long low, long long high, long long* out);

// A search that did not run to its end (storeSearchPasses' result): its
// refusal is sent and true comes back; false for 0.
bool sendSearchFailure(httplib::Response& res, int found);

// A POST without a body and without Content-Length (curl -X POST URL) is
// taken as an empty body; the HTTP library would refuse it unread.
void acceptEmptyPost(const httplib::Request& req);

// The search of a request's parameters: plate (any part), lane (a lane
// name or a camera key), camera (a key), colour (1-5), noplate (1), from,
// to (UTC ms), before (a pass id), limit (1-500). false with *error set.
bool passQueryOf(const httplib::Request& req, PassQuery* query, std::string* error);

#endif
