// lprgate: the console and its API over HTTP (cpp-httplib).
#include "http/http_server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "DURIRera.h"
#include "library/camera_commands.h"
#include "library/cameras.h"
#include "http/console_token.h"
#include "system/gate_log.h"
#include "http/http_events.h"
#include "http/http_front.h"
#include "http/http_guard.h"
#include "http/http_history.h"
#include "http/http_json.h"
#include "http/http_messages.h"
#include "http/http_reply.h"
#include "options.h"
#include "store/pass_intake.h"
#include "store/store.h"
#include "http/web_assets.h"

namespace {

using nlohmann::json;

// The limits nest: 4,194,304 bytes for the CSV alone and 65,536 more for a body as a whole. The
// HTTP library enforces only the outer one; the handlers test the smaller ones themselves.
enum : size_t {
    CSV_LIMIT = 4u << 20,            // a white-list upload
    BODY_LIMIT = CSV_LIMIT + 65536,  // any request body (a CSV with its form around it)
    JSON_BODY_LIMIT = 16384,         // a command's JSON body
    CONSOLE_PAGE_LIMIT = 100,        // rows of one search without the token
};

// Searches without the token (the console's page on loopback) at once: the
// other reading connections stay free for programs that carry the token,
// and a loop of broad searches cannot take them all.
enum { OPEN_SEARCH_LIMIT = 2 };
// Guards openSearches, since handlers run on several worker threads at once.
std::mutex openSearchLock;
int openSearches = 0;

// Holds one of the open search places for as long as the object lives. It never waits: when the
// places are gone it is built with taken false. That is also its state when none was needed, so
// the caller has to look at both facts. Keep it a local variable; a copy would give the same place
// back twice.
struct OpenSearchSlot {
    bool taken = false;
    explicit OpenSearchSlot(bool needed) {
        if (!needed) return;
        std::lock_guard<std::mutex> hold(openSearchLock);
        if (openSearches >= OPEN_SEARCH_LIMIT) return;
        openSearches += 1;
        taken = true;
    }
    ~OpenSearchSlot() {
        // Only a place that was really taken is given back, otherwise the count would sink below
        // the true number.
        if (!taken) return;
        std::lock_guard<std::mutex> hold(openSearchLock);
        openSearches -= 1;
    }
};

bool carriesToken(const httplib::Request& req);

// The server, its thread and the settings are shared by the handlers. httpStart fills them before
// the server thread begins and the handlers only read them, so they need no lock.
std::unique_ptr<httplib::Server> server;
std::thread serverThread;
HttpSettings settings;
GuardSettings guard;

bool isApi(const httplib::Request& req) { return req.path.compare(0, 5, "/api/") == 0; }

// The path must match an entry exactly, leading slash included. The result points into the
// built-in table, so nobody has to free it.
const WebAsset* findAsset(const std::string& path) {
    for (int i = 0; i < webAssetCount; ++i)
        if (path == webAssets[i].path) return &webAssets[i];
    return nullptr;
}

void serveAsset(httplib::Response& res, const char* path) {
    const WebAsset* a = findAsset(path);
    if (a == nullptr) {
        // The body stays empty on purpose for the flow: the error handler set in httpStart then
        // fills in the JSON message for a 404.
        res.status = 404;
        return;
    }
    res.set_content(reinterpret_cast<const char*>(a->data), a->size, a->contentType);
    // The browser may keep a copy but has to ask again before using it, so a new build's pages
    // show at once.
    res.set_header("Cache-Control", "no-cache");
}

// ---- the guard ------------------------------------------------------------

bool carriesToken(const httplib::Request& req) {
    // Only the two fields that can carry a token are filled; the rest of the guard's request stays
    // at its defaults.
    GuardRequest g;
    g.cookie = req.get_header_value("Cookie");
    g.authorization = req.get_header_value("Authorization");
    return guardHasToken(guard, g);
}

// Runs before routing. Unhandled lets the request go on to its route; in the other cases the
// answer is already written and Handled keeps the routes from running.
httplib::Server::HandlerResponse guardRequest(const httplib::Request& req, httplib::Response& res) {
    GuardRequest g;
    g.method = req.method;
    g.path = req.path;
    g.host = req.get_header_value("Host");
    g.origin = req.get_header_value("Origin");
    g.fetchSite = req.get_header_value("Sec-Fetch-Site");
    g.cookie = req.get_header_value("Cookie");
    g.authorization = req.get_header_value("Authorization");
    switch (guardCheck(guard, g)) {
    case GUARD_PASS: return httplib::Server::HandlerResponse::Unhandled;
    case GUARD_BAD_HOST: sendError(res, 421, "this console answers only to a loopback host name"); break;
    case GUARD_BAD_METHOD: sendError(res, 405, "only GET and POST are served"); break;
    case GUARD_CROSS_SITE: sendError(res, 403, "a cross-site request is refused"); break;
    case GUARD_NO_TOKEN:
        // A program or a POST gets a plain 401 it can read, while a browser opening a page is led
        // to the login form.
        if (isApi(req) || req.method != "GET") {
            sendError(res, 401, "the console token is needed (log in, or send Authorization: Bearer TOKEN)");
        } else {
            res.set_redirect("/login", 303);
        }
        break;
    }
    return httplib::Server::HandlerResponse::Handled;
}

// ---- pages ------------------------------------------------------------------

void routePages(httplib::Server& s) {
    // Three addresses give the same document, so a reload or a bookmark of any of them works.
    s.Get("/", [](const httplib::Request&, httplib::Response& res) { serveAsset(res, "/index.html"); });
    s.Get("/history", [](const httplib::Request&, httplib::Response& res) { serveAsset(res, "/index.html"); });
    s.Get("/day", [](const httplib::Request&, httplib::Response& res) { serveAsset(res, "/index.html"); });
    // One path segment of lower-case letters, digits and hyphens with a known ending. req.path
    // keeps its leading slash, as the asset table needs; a name that fits the pattern but is not
    // in the table ends as 404.
    s.Get(R"(/([a-z0-9-]+\.(js|css|svg|html)))",
          [](const httplib::Request& req, httplib::Response& res) { serveAsset(res, req.path.c_str()); });
    s.Get("/login", [](const httplib::Request&, httplib::Response& res) { serveAsset(res, "/login.html"); });
    s.Post("/login", [](const httplib::Request& req, httplib::Response& res) {
        std::string given = req.get_param_value("token");
        // Without a token requirement there is nothing to check, and no cookie is set.
        if (!settings.tokenRequired) {
            res.set_redirect("/", 303);
        } else if (!consoleTokenEqual(given, settings.token)) {
            // 303 makes the browser fetch the next page with GET, so a reload does not post the
            // token again.
            res.set_redirect("/login?failed=1", 303);
        } else {
            // No lifetime is given, so the cookie ends with the browser session. HttpOnly hides it
            // from page scripts, and SameSite=Strict keeps the browser from sending it with
            // requests that start on other sites.
            res.set_header("Set-Cookie", std::string(consoleCookieName) + "=" + settings.token +
                                             "; Path=/; HttpOnly; SameSite=Strict");
            res.set_redirect("/", 303);
        }
    });
}

// ---- the API ------------------------------------------------------------------

void getCameras(const httplib::Request&, httplib::Response& res) {
    // An empty array from the start, so with no cameras the client gets [] and not null.
    json list = json::array();
    for (const CameraView& c : camerasList()) list.push_back(cameraJson(c));
    sendJson(res, 200, json{{"cameras", list}, {"store", storeHealthJson(intakeHealth())}});
}

void getStatus(const httplib::Request&, httplib::Response& res) {
    sendJson(res, 200, json{{"store", storeHealthJson(intakeHealth())}});
}

// Reads the search, takes an open place if the request has no token, runs the search and turns the
// rows into JSON. A failing step sends its own answer and returns, and the slot's destructor gives
// the place back on whichever way out.
void getPasses(const httplib::Request& req, httplib::Response& res) {
    PassQuery q;
    std::string error;
    if (!passQueryOf(req, &q, &error)) return sendError(res, 400, error);
    bool open = !carriesToken(req);
    // A larger limit is cut without an error: 500 becomes 100. It has to happen before the search,
    // because the "next" test below compares the row count with this same limit.
    if (open && q.limit > static_cast<int>(CONSOLE_PAGE_LIMIT)) q.limit = static_cast<int>(CONSOLE_PAGE_LIMIT);
    OpenSearchSlot slot(open);
    // A request with the token also has taken false, hence the test of both.
    if (open && !slot.taken) {
        res.set_header("Retry-After", "1");
        return sendError(res, 503, "two searches without the token are running; try again");
    }
    std::vector<PassRecord> passes;
    if (sendSearchFailure(res, storeSearchPasses(settings.store, &q, &passes))) return;
    json list = json::array();
    for (const PassRecord& p : passes) list.push_back(passJson(p));
    json body{{"passes", list}};
    // A full page offers its last id as the "before" of the next request; a shorter page is the
    // last. With a limit of 50, 50 rows give an id and 49 give null. If the rows end exactly on a
    // full page, the next request simply returns none. The limit is at least 1, so a full page has
    // a last row.
    body["next"] = passes.size() == static_cast<size_t>(q.limit) ? json(passes.back().id) : json(nullptr);
    sendJson(res, 200, body);
}

// True only when *pass is filled. On false the answer has been sent, and the caller just returns.
bool passOfRequest(const httplib::Request& req, httplib::Response& res, PassRecord* pass) {
    long long id = 0;
    // An id that is no number is answered like an unknown one, with 404 rather than 400.
    if (!parseNumber(req.matches[1], 1, 1LL << 62, &id)) {
        sendError(res, 404, "no such pass");
        return false;
    }
    // Negative is a store failure, 0 is no such row and 1 is found; only 1 lets the caller go on.
    int r = storeGetPass(settings.store, id, pass);
    if (r < 0) sendError(res, 500, "the store cannot be read");
    if (r == 0) sendError(res, 404, "no such pass");
    return r == 1;
}

void getPass(const httplib::Request& req, httplib::Response& res) {
    PassRecord p;
    if (passOfRequest(req, res, &p)) sendJson(res, 200, passJson(p));
}

void getPicture(const httplib::Request& req, httplib::Response& res) {
    PassRecord p;
    if (!passOfRequest(req, res, &p)) return;
    // A pass stored without a picture and a picture file that cannot be opened are both 404, but
    // with different messages.
    if (p.picturePath.empty()) return sendError(res, 404, "this pass has no archived picture");
    std::ifstream in(p.picturePath, std::ios::binary);
    if (!in) return sendError(res, 404, "the picture is no longer in the archive");
    // The whole file is read into memory before the answer starts, so its length is known when the
    // headers go out.
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    res.set_content(data, "image/jpeg");
    // Private keeps the picture out of shared caches; the browser itself may reuse it for 86,400
    // seconds, which is one day.
    res.set_header("Cache-Control", "private, max-age=86400");
    // Only the console's own pages may embed a picture.
    res.set_header("Cross-Origin-Resource-Policy", "same-origin");
}

// Codes without a line of their own count as a bad request, so a new library code gives 400 until
// it is named here.
int statusOfCode(int code) {
    if (code == DURIRERA_OK) return 200;
    if (code == DURIRERA_E_NO_CAMERA) return 404;
    return 400;
}

// The camera and the action come from the path. Only led and voice read a body, and its size and
// type are checked before the command runs.
void postCommand(const httplib::Request& req, httplib::Response& res) {
    std::string camera = req.matches[1];
    std::string action = req.matches[2];
    // The length counts bytes, not characters, so a Chinese name in UTF-8 reaches the limit after
    // 21 characters of three bytes.
    if (camera.empty() || camera.size() > 64) return sendError(res, 400, "a camera name takes at most 64 bytes");
    bool withBody = action == "led" || action == "voice";
    if (withBody) {
        if (req.body.size() > JSON_BODY_LIMIT) return sendError(res, 413, "the body takes at most 16 KiB");
        std::string type = req.get_header_value("Content-Type");
        // Comparing only the beginning lets a charset parameter through.
        if (type.compare(0, 16, "application/json") != 0)
            return sendError(res, 415, "the body must be application/json");
    }
    CommandOutcome out;
    // Other actions get an empty object whatever body was sent, so a stray body cannot disturb
    // them.
    int r = runCameraCommand(camera.c_str(), action.c_str(), withBody ? req.body.c_str() : "{}", &out, "console");
    // These two results are answered with the meaning as a plain error. Otherwise the status comes
    // from out.code, and the code itself is passed on to the client.
    if (r == CAMERA_COMMAND_UNKNOWN) return sendError(res, 404, out.meaning);
    if (r == CAMERA_COMMAND_BAD_BODY) return sendError(res, 400, out.meaning);
    json body{{"camera", safeText(camera)}, {"action", action}, {"code", out.code}, {"meaning", safeText(out.meaning)}};
    // The same text goes into both fields on failure, so a client that looks only for "error"
    // finds it here as in the other refusals.
    if (out.code != 0) body["error"] = safeText(out.meaning);
    sendJson(res, statusOfCode(out.code), body);
}

// Takes the list in two shapes: a multipart form with the fields camera and csv, or the CSV as the
// bare body with the camera as a parameter. Both end in the same checks below.
void postWhiteList(const httplib::Request& req, httplib::Response& res) {
    std::string camera;
    std::string csv;
    if (req.is_multipart_form_data()) {
        if (req.has_file("camera")) camera = req.get_file_value("camera").content;
        // A missing field is told apart from an empty file, which gets its own message further
        // down.
        if (!req.has_file("csv")) return sendError(res, 400, "the form needs a file field named csv");
        csv = req.get_file_value("csv").content;
    } else {
        camera = req.get_param_value("camera");
        csv = req.body;
    }
    if (camera.empty() || camera.size() > 64)
        return sendError(res, 400, "name the camera (or ALL) in camera, at most 64 bytes");
    // The server's own limit leaves room for the form around the file, so a CSV slightly over 4
    // MiB can get this far and has to be measured here.
    if (csv.size() > CSV_LIMIT) return sendError(res, 413, "a white list takes at most 4 MiB");
    if (csv.empty()) return sendError(res, 400, "the CSV is empty");
    CommandOutcome out;
    runWhiteListUpload(camera.c_str(), csv, &out, "console");
    json body{{"camera", safeText(camera)}, {"code", out.code}, {"meaning", safeText(out.meaning)}};
    if (out.code != 0) body["error"] = safeText(out.meaning);
    // 202 and not 200, because the upload has only been started when the answer goes out; its end
    // is reported later. A faulty row is 422: the request was readable but its content was not
    // accepted.
    sendJson(res,
             out.code == DURIRERA_OK                ? 202
             : out.code == DURIRERA_E_WHITELIST_ROW ? 422
                                                    : statusOfCode(out.code),
             body);
}

// Opens a stream and returns at once; the library then calls the provider below again and again on
// the same worker until it returns false or a write fails.
void getEvents(const httplib::Request&, httplib::Response& res) {
    std::shared_ptr<SseClient> client = sseOpen();
    if (!client) return sendError(res, 503, "too many open event streams");
    res.set_header("Cache-Control", "no-store");
    // Asks a reverse proxy in between not to collect the output, which would hold events back.
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [client, first = std::make_shared<bool>(true)](size_t, httplib::DataSink& sink) {
            // The first message at once, so the browser knows the stream is open.
            if (*first) {
                *first = false;
                // "retry" tells the browser to wait 2 seconds before it reconnects. The line
                // starting with a colon is a comment that raises no event, and the blank line ends
                // the block. The size less one leaves out the closing zero byte.
                static const char hello[] = "retry: 2000\n: open\n\n";
                return sink.write(hello, sizeof hello - 1);
            }
            // A short wait and a keep-alive when nothing came: a client that
            // has gone fails the next write and gives its slot back.
            std::string text;
            // False means that the stream is over: the end is marked and the provider is not
            // called again.
            if (!sseNext(client, 1000, &text)) {
                sink.done();
                return false;
            }
            return sink.write(text.data(), text.size());
        },
        [client](bool) { sseClose(client); });
}

// The patterns match a whole path and [^/]+ stops at a slash, so a picture address cannot be
// caught by the route of a single pass. Actions are lower-case letters only; other spellings find
// no route and end as 404.
void routeApi(httplib::Server& s) {
    s.Get("/api/cameras", getCameras);
    s.Get("/api/status", getStatus);
    s.Get("/api/passes", getPasses);
    routeHistory(s, settings.store);
    s.Get(R"(/api/passes/([^/]+))", getPass);
    s.Get(R"(/api/passes/([^/]+)/picture)", getPicture);
    s.Post(R"(/api/cameras/([^/]+)/([a-z]+))", postCommand);
    s.Post("/api/whitelist", postWhiteList);
    s.Get("/api/events", getEvents);
}

}  // namespace

// Returns the port clients use, or -1 with *error set. The order matters: the inner server is
// bound first because the front needs its port, and the thread starts last, when handlers, guard
// and event streams are ready.
int httpStart(const HttpSettings* in, std::string* error) {
    settings = *in;
    guard.loopback = isLoopbackAddress(in->address);
    guard.tokenRequired = in->tokenRequired;
    guard.token = in->token;

    server.reset(new httplib::Server);
    httplib::Server& s = *server;
    // Event streams hold a worker each while they are open.
    s.new_task_queue = [] { return new httplib::ThreadPool(48); };
    // A larger body is refused by the library itself with 413, and the error handler below gives
    // that refusal its message.
    s.set_payload_max_length(BODY_LIMIT);
    s.set_read_timeout(10);
    s.set_write_timeout(10);
    s.set_keep_alive_timeout(5);
    s.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                           {"X-Frame-Options", "DENY"},
                           {"Referrer-Policy", "no-referrer"},
                           {"Content-Security-Policy",
                            "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
                            "connect-src 'self'; frame-ancestors 'none'; form-action 'self'; base-uri 'none'"}});
    // Runs before the body is read, which is the last moment at which acceptEmptyPost can still
    // help.
    s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        acceptEmptyPost(req);
        return guardRequest(req, res);
    });
    // Every refusal of the API is JSON with a message, also httplib's own
    // (an unknown path, a body over the limit, a request it cannot read).
    s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        // A handler that has written its own message keeps it; only a bare status gets one of the
        // general texts.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        std::string message = res.status == 404   ? "no such resource"
                              : res.status == 413 ? "the request is too large"
                              : res.status == 400 ? "the request cannot be read"
                                                  : "the request is refused (" + std::to_string(res.status) + ")";
        sendError(res, res.status, message);
        return httplib::Server::HandlerResponse::Handled;
    }));
    // The client learns only that something failed; the exception's own text is not passed on.
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, const std::exception_ptr&) {
        sendError(res, 500, "internal error");
    });
    // The API's messages in the language the request prefers.
    s.set_post_routing_handler(translateReply);
    routePages(s);
    routeApi(s);

    // The server listens on a loopback port of its own; clients reach it
    // through the front (http_front.h), which hands it whole requests only.
    int backendPort = s.bind_to_any_port("127.0.0.1");
    if (backendPort <= 0) {
        *error = "cannot bind a loopback port for the console's server";
        // Without a server object httpStop does nothing, so a failed start needs no stop after it.
        server.reset();
        return -1;
    }
    FrontSettings front;
    front.address = in->address;
    front.port = in->port;
    front.backendPort = backendPort;
    int port = frontStart(front, error);
    // The front has been given the error pointer for its own reason. The inner server is bound but
    // no thread runs it yet, so dropping it is enough.
    if (port <= 0) {
        server.reset();
        return -1;
    }
    sseStart();
    // The thread reaches the server through the shared pointer and not a copy, so the object must
    // outlive the thread; httpStop joins before it resets.
    serverThread = std::thread([] { server->listen_after_bind(); });
    // stop() takes effect only on a server that listens: wait for it, so a
    // stop asked right after the start is never lost.
    for (int i = 0; i < 5000 && !server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The front's port, not the inner one. It is returned even if the wait of 5000 steps of a
    // millisecond ran out.
    return port;
}

// Takes things down from the outside in: first the front that clients reach, then the event
// streams, which would otherwise keep workers busy, then the server and its thread. A second call
// finds no server and returns.
void httpStop() {
    if (!server) return;
    frontStop();
    sseStop();
    server->stop();
    // The thread still uses the server until it ends, so the reset has to come after the join.
    if (serverThread.joinable()) serverThread.join();
    server.reset();
}
