// lprgate: commands on cameras, for the console and the MQTT bridge.
#include "library/camera_commands.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "DURIRera.h"
#include "common/export_results.h"
#include "library/cameras.h"
#include "hub/events.h"
#include "mqtt/json_limits.h"
#include "store/lane_names.h"
#include "store/store.h"
#include "system/system.h"
#include "common/gbk_text.h"

namespace {

// Runs a named action on a camera through the library's exports and reports the result as a code
// and a text. runCameraCommand resolves the lane to a camera key, tries the table of plain
// commands, then led, voice and whitelist, the last handed on to runWhiteListUpload. A called
// export's code goes through meaningOf for its wording and then to record, which stores it and
// posts an event; a refused body or an unknown action leaves no record. cameraCommandsSetup must
// come before any command, because the store and folder it sets are read without a lock.
Store* commandStore = nullptr;
std::string dataFolder;
std::mutex uploadLock;  // one upload at a time
// Keeps file names apart when two uploads fall in the same millisecond. It is drawn before
// uploadLock is taken, hence atomic.
std::atomic<unsigned> uploadCounter{0};

typedef int(DURIRERA_CALL* PlainExport)(const char*);

// The commands without a body.
struct PlainCommand {
    const char* action;
    PlainExport run;
    // Passed to exportResultWords along with the code, so it must name the same export as run.
    const char* exportName;
    const char* done;
};
const PlainCommand plainCommands[] = {
    {"open", zezavaOpen, "zezavaOpen", "open command sent"},
    {"close", zezavaClose, "zezavaClose", "close command sent"},
    {"hold", zezavaCompelOpen, "zezavaCompelOpen", "hold-open command sent"},
    {"release", zezavaRevert, "zezavaRevert", "release command sent"},
    {"capture", CaptureImage, "CaptureImage", "capture requested"},
    {"reboot", zezavaReboot, "zezavaReboot", "reboot command sent"},
    {"query", zezavaQueryStatus, "zezavaQueryStatus", "state report requested"},
};

// What the export's result means (the tools' shared table), and where the
// console's operator sees a camera by its name rather than by its key, what
// that means for the lane. done says what a success did.
std::string meaningOf(const char* exportName, int code, const char* done) {
    if (code == DURIRERA_OK) return done;
    bool shared = false;
    const char* words = exportResultWords(exportName, code, &shared);
    if (words == nullptr) return "the library refused the command (" + std::to_string(code) + ")";
    // The code alone is not enough for the hint: the lookup must also have set shared.
    if (shared && code == DURIRERA_E_NO_CAMERA) return std::string(words) + "; no camera with this name is online";
    return words;
}

// One timestamp serves both the stored row and the event, so the two can be matched. The detail
// goes to the store only. Without a store the event is still posted.
void record(const char* source, const char* camera, const char* action, const std::string& detail,
            const CommandOutcome& out) {
    int64_t now = systemNowMs();
    if (commandStore != nullptr)
        storeRecordCommand(commandStore, now, source, camera, action, detail.c_str(), out.code, out.meaning.c_str());
    GateEvent e;
    e.kind = GATE_EVENT_COMMAND;
    e.camera = camera;
    e.timeMs = now;
    e.action = action;
    e.code = out.code;
    e.meaning = out.meaning;
    e.source = source;
    // The result is ignored: when the queue is full the event is lost, but the stored row remains.
    eventsPost(&e, nullptr, 0);
}

// On false the outcome already holds the reason, and the caller only has to return. A null body
// counts as empty text, which is no JSON object and is refused below.
bool readJson(const char* body, nlohmann::json* out, CommandOutcome* o) {
    std::string text = body != nullptr ? body : "";
    if (!jsonDepthWithin(text)) {
        o->code = 0;
        o->meaning = "the body is nested too deeply";
        return false;
    }
    *out = nlohmann::json::parse(text, nullptr, false);
    // Parsing runs with exceptions off, so a syntax error arrives here as a discarded value. Valid
    // JSON such as [1] or 5 is refused too, since the callers look up fields by name.
    if (out->is_discarded() || !out->is_object()) {
        o->code = 0;
        o->meaning = "the body must be a JSON object";
        return false;
    }
    return true;
}

// A UTF-8 text field of the body, as GBK. false when missing or not text.
bool textField(const nlohmann::json& body, const char* name, std::string* gbk) {
    // On false *gbk stays as it was. An empty string counts as present.
    auto it = body.find(name);
    if (it == body.end() || !it->is_string()) return false;
    *gbk = utf8ToGbk(it->get<std::string>());
    return true;
}

// The converter's message for a refused CSV ("第3行第G列 月份错了"), at any
// log level: the library checks the file again and tells (GBK).
std::string converterMessage(const std::string& path) {
    // Zero-filled and read with a bound, so the text ends at the first zero byte or at 1024 bytes.
    char message[1024] = {0};
    zezavaCheckWhiteList(path.c_str(), message, static_cast<int>(sizeof message));
    std::string text = gbkToUtf8(std::string(message, ::strnlen(message, sizeof message)));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// Earlier uploads' converted lists, once their transfers are long over.
void pruneOldUploads() {
    namespace fs = std::filesystem;
    std::error_code ec;
    auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : fs::directory_iterator(dataFolder + "/whitelist", ec)) {
        std::string name = entry.path().filename().string();
        // The prefix limits removal to our own uploads; other files in the folder stay, however
        // old.
        if (name.compare(0, 7, "upload-") == 0 && entry.last_write_time(ec) < cutoff) fs::remove(entry.path(), ec);
    }
}

}  // namespace

// The store is kept as a bare pointer, so it must outlive the commands.
void cameraCommandsSetup(Store* store, const char* dataDir) {
    commandStore = store;
    dataFolder = dataDir != nullptr ? dataDir : ".";
}

// A lane's name stands for its camera; anything else is the camera's key.
static std::string cameraOfLane(const char* camera) {
    std::string name = camera != nullptr ? camera : "";
    std::string key = laneCameraOf(name);
    return key.empty() ? name : key;
}

int runCameraCommand(const char* lane, const char* action, const char* jsonBody, CommandOutcome* out,
                     const char* source) {
    out->code = 0;
    out->meaning.clear();
    std::string cameraKey = cameraOfLane(lane);
    // Points into cameraKey, which must stay unchanged until the return. Records carry this UTF-8
    // key; the exports get the GBK one.
    const char* camera = cameraKey.c_str();
    std::string key = cameraNameToGbk(cameraKey);
    std::string act = action != nullptr ? action : "";
    for (const PlainCommand& c : plainCommands) {
        if (act != c.action) continue;
        out->code = c.run(key.c_str());
        out->meaning = meaningOf(c.exportName, out->code, c.done);
        record(source, camera, c.action, "", *out);
        // Says only that the export was called; whether it accepted the command is in out->code.
        return CAMERA_COMMAND_RAN;
    }
    if (act == "led") {
        nlohmann::json body;
        if (!readJson(jsonBody, &body, out)) return CAMERA_COMMAND_BAD_BODY;
        std::string text, plate;
        const char* exportName = "zezavaLedShow_ZF1";
        if (textField(body, "text", &text)) {
            // "Hello" becomes "Hello;", "Hello;" stays, and an empty text becomes ";". The second
            // byte of a GBK character is never ';', so looking at the last byte is enough.
            if (text.empty() || text.back() != ';') text += ';';
            out->code = zezavaLedShow_ZF1(key.c_str(), text.c_str());
        } else if (textField(body, "plate", &plate)) {
            exportName = "zezavaLedShow";
            out->code = zezavaLedShow(key.c_str(), plate.c_str());
        } else {
            out->meaning = "led needs {\"text\": \"...\"} or {\"plate\": \"...\"}";
            return CAMERA_COMMAND_BAD_BODY;
        }
        out->meaning = meaningOf(exportName, out->code, "display text sent");
        // After the text branch text holds at least ";", so an empty one here means the plate was
        // sent.
        record(source, camera, "led", gbkToUtf8(text.empty() ? plate : text), *out);
        return CAMERA_COMMAND_RAN;
    }
    if (act == "voice") {
        nlohmann::json body;
        if (!readJson(jsonBody, &body, out)) return CAMERA_COMMAND_BAD_BODY;
        std::string text;
        int interrupt = 0;
        auto flag = body.find("interrupt");
        if (flag != body.end()) {
            if (flag->is_boolean()) {
                // true and 1 give 1, false and 0 give 0, and a missing field leaves 0. 2, 1.0 and
                // "1" are refused.
                interrupt = flag->get<bool>() ? 1 : 0;
            } else if (flag->is_number_integer() && (flag->get<long long>() == 0 || flag->get<long long>() == 1)) {
                interrupt = static_cast<int>(flag->get<long long>());
            } else {
                out->meaning = "interrupt must be 0 or 1";
                return CAMERA_COMMAND_BAD_BODY;
            }
        }
        if (!textField(body, "text", &text)) {
            out->meaning = "voice needs {\"text\": \"...\"}";
            return CAMERA_COMMAND_BAD_BODY;
        }
        out->code = zqBroadcastContent(key.c_str(), interrupt, text.c_str());
        out->meaning = meaningOf("zqBroadcastContent", out->code, "voice text sent");
        record(source, camera, "voice", gbkToUtf8(text), *out);
        return CAMERA_COMMAND_RAN;
    }
    if (act == "whitelist") {
        nlohmann::json body;
        if (!readJson(jsonBody, &body, out)) return CAMERA_COMMAND_BAD_BODY;
        std::string csv;
        if (!textField(body, "csv", &csv)) {
            out->meaning = "whitelist needs {\"csv\": \"...\"}";
            return CAMERA_COMMAND_BAD_BODY;
        }
        // The upload records its own outcome, so nothing is recorded here.
        return runWhiteListUpload(camera, csv, out, source);
    }
    out->meaning = "unknown action: " + act;
    return CAMERA_COMMAND_UNKNOWN;
}

int runWhiteListUpload(const char* camera, const std::string& csvBytes, CommandOutcome* out, const char* source) {
    out->code = 0;
    out->meaning.clear();
    std::string name = cameraOfLane(camera);
    // Tested after the lane lookup: a lane that is itself named ALL leads to its own camera.
    std::string key = name == "ALL" ? std::string("ALL") : cameraNameToGbk(name);
    // A fresh name for every upload: the library converts a CSV only when
    // its .txt is missing or older, and our own name keeps outside text out
    // of the path.
    char file[96];
    std::snprintf(file, sizeof file, "/whitelist/upload-%lld-%u.csv", static_cast<long long>(systemNowMs()),
                  uploadCounter.fetch_add(1));
    std::string path = dataFolder + file;
    std::lock_guard<std::mutex> hold(uploadLock);
    pruneOldUploads();
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(csvBytes.data(), static_cast<std::streamsize>(csvBytes.size()));
        // A failed open or write leaves the stream in a failed state, so this one test covers
        // those as well as the flush.
        if (!f.flush()) {
            out->code = DURIRERA_E_ARGUMENT;
            out->meaning = "the upload could not be written into the data folder";
            record(source, name.c_str(), "whitelist", "", *out);
            return CAMERA_COMMAND_RAN;
        }
    }
    out->code = zezavaImportWhiteList(key.c_str(), path.c_str());
    out->meaning = meaningOf("zezavaImportWhiteList", out->code, "white-list upload started");
    // The converter reads the file again, so this must come before the remove below. If it has
    // nothing to say, the general wording stays.
    if (out->code == DURIRERA_E_WHITELIST_ROW) {
        std::string row = converterMessage(path);
        if (!row.empty()) out->meaning = row;
    }
    std::remove(path.c_str());
    record(source, name.c_str(), "whitelist", std::to_string(csvBytes.size()) + " bytes", *out);
    return CAMERA_COMMAND_RAN;
}
