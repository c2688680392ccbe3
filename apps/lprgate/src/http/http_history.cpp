// lprgate: exports, the day at a glance and the lane names.
#include "http/http_history.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <vector>

#include "common/gbk_text.h"
#include "http/http_json.h"
#include "http/http_messages.h"
#include "http/http_reply.h"
#include "library/cameras.h"
#include "store/lane_names.h"
#include "store/store.h"
#include "system/gate_log.h"
#include "system/system.h"

namespace {

using nlohmann::json;

// The error text in getZip names the range 1-1000 itself and must change together with ZIP_LIMIT.
enum {
    EXPORT_PAGE = 500,  // passes read from the store at a time
    ZIP_DEFAULT = 100,
    ZIP_LIMIT = 1000,
    GAP_SAMPLE = 21,   // the newest passes that give a lane's usual gap
    QUIET_FACTOR = 3,  // quiet after this many usual gaps ...
};
const int64_t QUIET_AT_LEAST_MS = 60000;  // ... and never under a minute

// Set by routeHistory and shared by the handlers; nothing here frees it.
Store* historyStore = nullptr;

// The page names its language in lang= for the links it makes (a download
// is asked for with the browser's own Accept-Language).
bool chineseOf(const httplib::Request& req) {
    std::string lang = req.get_param_value("lang");
    // Any other value, or none, falls through to the header.
    if (lang == "zh" || lang == "en") return lang == "zh";
    return prefersChinese(req.get_header_value("Accept-Language"));
}

const char* colourName(int colour, bool chinese) {
    static const char* const zh[] = {"", "白", "黑", "蓝", "黄", "绿"};
    static const char* const en[] = {"", "white", "black", "blue", "yellow", "green"};
    // Colours run from 1 to 5; anything else gives an empty cell and cannot index past the tables.
    if (colour < 1 || colour > 5) return "";
    return chinese ? zh[colour] : en[colour];
}

std::string localTime(int64_t ms) {
    std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm local;
    // localtime_r fills a local variable, as handlers may run on several threads at once and
    // std::localtime shares one result.
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// The apostrophe goes in before the quoting, so it ends up inside the quotes: =A1,"x" becomes
// "'=A1,""x""".
std::string csvField(const std::string& text) {
    std::string v = safeText(text);
    // A cell that starts like a formula is shown as text.
    if (!v.empty() && (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@' || v[0] == '\t' || v[0] == '\r'))
        v.insert(0, "'");
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string out = "\"";
    for (char c : v) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// ---- CSV ----------------------------------------------------------------------

void getCsv(const httplib::Request& req, httplib::Response& res) {
    // Shared pointers, because the content provider runs after getCsv has returned, and its calls
    // must see each other's changes.
    auto query = std::make_shared<PassQuery>();
    std::string error;
    if (!passQueryOf(req, query.get(), &error)) return sendError(res, 400, error);
    query->limit = EXPORT_PAGE;
    // An export begins at the first page and uses its own page size, whatever the request says.
    query->beforeId = 0;
    bool chinese = chineseOf(req);
    // The first page before the answer, so a search that cannot run is
    // refused as /api/passes refuses it.
    auto page = std::make_shared<std::vector<PassRecord>>();
    // A true result means the failure has been answered already, so the handler just returns.
    if (sendSearchFailure(res, storeSearchPasses(historyStore, query.get(), page.get()))) return;
    auto started = std::make_shared<bool>(false);
    res.set_header("Content-Disposition", "attachment; filename=\"passes.csv\"");
    res.set_header("Cache-Control", "no-store");
    // One page of passes per call: the export never holds more than that.
    res.set_chunked_content_provider(
        "text/csv; charset=utf-8", [query, chinese, started, page](size_t, httplib::DataSink& sink) {
            std::string text;
            // The first call sends the page fetched before the answer began; each later call
            // searches for its own.
            if (!*started) {
                *started = true;
                text = "\xEF\xBB\xBF" + passCsvHeader(chinese);  // the BOM: spreadsheets then read UTF-8
            } else {
                int found = storeSearchPasses(historyStore, query.get(), page.get());
                if (found != 0) {
                    // Ended without its last chunk: the download fails
                    // rather than look whole.
                    gateLog("a CSV export ended early: its search failed (%d)", found);
                    return false;
                }
            }
            for (const PassRecord& p : *page) text += passCsvLine(p, chinese);
            if (!text.empty() && !sink.write(text.data(), text.size())) return false;
            // A page that is not full is the last. With exactly 1000 passes the calls bring 500,
            // 500 and 0, and the third one ends the export.
            if (page->size() < static_cast<size_t>(EXPORT_PAGE)) {
                sink.done();
                return true;
            }
            // The last id of this page is where the next search goes on.
            query->beforeId = page->back().id;
            return true;
        });
}

// ---- zip of pictures -------------------------------------------------------------
// Stored entries (pictures do not compress), each followed by a data
// descriptor, so the sizes and CRC are written after the bytes have gone.

void put16(std::string* out, unsigned v) {
    // Zip numbers are little-endian whatever the machine: 0x1234 goes out as 34 12.
    out->push_back(static_cast<char>(v & 0xFF));
    out->push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string* out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Kept after its picture has gone, because the central directory at the end repeats these values.
struct ZipEntry {
    std::string name;
    uint32_t crc = 0, size = 0, offset = 0;
    unsigned dosTime = 0, dosDate = 0;
};

// What zipPiece must remember between calls. Each picture gives a local header, its bytes in
// pieces and a data descriptor; after the last one comes the central directory, and finished is
// set.
struct ZipStream {
    std::vector<PassRecord> passes;
    size_t next = 0;     // the pass whose picture comes next
    std::ifstream file;  // the picture being sent
    bool inFile = false;
    ZipEntry entry;
    std::vector<ZipEntry> written;
    // The archive's length up to the end of the last finished entry, which is where the next local
    // header starts.
    uint32_t offset = 0;
    bool finished = false;
};

// The entry's name from the pass id, its time and the plate's letters,
// digits and Chinese characters only: no path a camera's text could make.
std::string zipName(const PassRecord& p) {
    std::string plate;
    for (char ch : p.plate) {
        unsigned char c = static_cast<unsigned char>(ch);
        // Bytes from 0x80 up are kept so that multi-byte characters stay whole; if the result is
        // not valid UTF-8, the plate is left out of the name.
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80) plate += ch;
    }
    std::string stamp = localTime(p.timeMs);
    // Colons are not allowed in Windows file names: a time of 08:30:05 becomes 08-30-05, and the
    // space before it an underscore.
    for (char& c : stamp)
        if (c == ' ' || c == ':') c = c == ' ' ? '_' : '-';
    return std::to_string(p.id) + "_" + stamp + (plate.empty() || !isUtf8(plate) ? "" : "_" + plate) + ".jpg";
}

// Packs the local time into the two 16-bit fields of MS-DOS. 13:45:30 gives 13 << 11 | 45 << 5 |
// 15 = 28079; seconds are halved, so an odd one is lost. Years count from 1980 in seven bits while
// tm_year counts from 1900, hence the 80.
void dosTimeOf(int64_t ms, unsigned* time, unsigned* date) {
    std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm l;
    localtime_r(&t, &l);
    *time = static_cast<unsigned>((l.tm_hour << 11) | (l.tm_min << 5) | (l.tm_sec / 2));
    *date = static_cast<unsigned>(((l.tm_year - 80) << 9) | ((l.tm_mon + 1) << 5) | l.tm_mday);
}

// The next piece of the zip; false when nothing is left.
bool zipPiece(ZipStream* z, std::string* out) {
    out->clear();
    if (z->finished) return false;
    // A picture is open: send its next 64 KB at most, so memory use does not grow with the
    // picture's size.
    if (z->inFile) {
        char buffer[65536];
        z->file.read(buffer, sizeof buffer);
        std::streamsize n = z->file.gcount();
        if (n > 0) {
            // crc32 carries on from the value so far, which starts at 0 for each entry.
            z->entry.crc = static_cast<uint32_t>(
                crc32(z->entry.crc, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(n)));
            z->entry.size += static_cast<uint32_t>(n);
            out->append(buffer, static_cast<size_t>(n));
            return true;
        }
        // Nothing more could be read. The CRC and size cover exactly the bytes sent, so the
        // descriptor matches them even when the file ended early. The stream must be closed before
        // it can open the next picture.
        z->file.close();
        z->inFile = false;
        put32(out, 0x08074b50);
        put32(out, z->entry.crc);
        // Compressed size and real size, which are equal for a stored entry.
        put32(out, z->entry.size);
        put32(out, z->entry.size);
        // 30 bytes of fixed local header, the name, the data and 16 of descriptor: a name of 34
        // bytes and a picture of 1000 add 1080.
        z->offset += static_cast<uint32_t>(30 + z->entry.name.size()) + z->entry.size + 16;
        z->written.push_back(z->entry);
        return true;
    }
    while (z->next < z->passes.size()) {
        // next moves on before the checks, so a pass without a picture, or with one that cannot be
        // opened, is skipped once and not tried again.
        const PassRecord& p = z->passes[z->next++];
        if (p.picturePath.empty()) continue;
        z->file.open(p.picturePath, std::ios::binary);
        if (!z->file) {
            z->file.clear();
            continue;
        }
        z->inFile = true;
        z->entry = ZipEntry();
        z->entry.name = zipName(p);
        z->entry.offset = z->offset;
        dosTimeOf(p.timeMs, &z->entry.dosTime, &z->entry.dosDate);
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0x0808);  // sizes in the data descriptor; UTF-8 names
        put16(out, 0);       // stored
        put16(out, z->entry.dosTime);
        put16(out, z->entry.dosDate);
        // CRC and both sizes are not known yet and stay zero; the descriptor brings them.
        put32(out, 0);
        put32(out, 0);
        put32(out, 0);
        put16(out, static_cast<unsigned>(z->entry.name.size()));
        put16(out, 0);
        *out += z->entry.name;
        return true;
    }
    // The central directory and its end.
    uint32_t start = z->offset;
    // Each entry takes 46 bytes and its name, so with at most 1000 entries the whole directory
    // fits in one piece.
    for (const ZipEntry& e : z->written) {
        put32(out, 0x02014b50);
        put16(out, 20);
        put16(out, 20);
        // Must be the same flags as in the local header.
        put16(out, 0x0808);
        put16(out, 0);
        put16(out, e.dosTime);
        put16(out, e.dosDate);
        // By now the true values are known, so the directory holds them where the local header had
        // zeros.
        put32(out, e.crc);
        put32(out, e.size);
        put32(out, e.size);
        put16(out, static_cast<unsigned>(e.name.size()));
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put32(out, 0);
        put32(out, e.offset);
        *out += e.name;
    }
    // out was emptied at the top, so its length is the directory's alone; it must be taken before
    // the end record is added.
    uint32_t size = static_cast<uint32_t>(out->size());
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // A 16-bit count, which ZIP_LIMIT keeps well within range.
    put16(out, static_cast<unsigned>(z->written.size()));
    put16(out, static_cast<unsigned>(z->written.size()));
    put32(out, size);
    put32(out, start);
    put16(out, 0);
    // The next call returns false. Without any picture the zip is just this end record of 22
    // bytes, which is a valid empty archive.
    z->finished = true;
    return true;
}

void getZip(const httplib::Request& req, httplib::Response& res) {
    PassQuery query;
    std::string error;
    if (!passQueryOf(req, &query, &error)) return sendError(res, 400, error);
    long long max = ZIP_DEFAULT;
    // Without the parameter max keeps its default of 100.
    if (req.has_param("max") && !parseNumber(req.get_param_value("max"), 1, ZIP_LIMIT, &max))
        return sendError(res, 400, "max must be a number 1-1000");
    auto z = std::make_shared<ZipStream>();
    // Only the records are read first (at most 1,000); the pictures go one
    // piece at a time.
    query.beforeId = 0;
    while (z->passes.size() < static_cast<size_t>(max)) {
        // With max at 700 the first search asks for 500 and the second for the remaining 200.
        query.limit =
            static_cast<int>(std::min<long long>(EXPORT_PAGE, max - static_cast<long long>(z->passes.size())));
        std::vector<PassRecord> page;
        // No part of the zip has been sent yet, so a failure on a later page can still be answered
        // with an error status.
        if (sendSearchFailure(res, storeSearchPasses(historyStore, &query, &page))) return;
        z->passes.insert(z->passes.end(), page.begin(), page.end());
        // Fewer passes than asked for means the search has no more.
        if (page.size() < static_cast<size_t>(query.limit)) break;
        query.beforeId = page.back().id;
    }
    res.set_header("Content-Disposition", "attachment; filename=\"pictures.zip\"");
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider("application/zip", [z](size_t, httplib::DataSink& sink) {
        std::string piece;
        if (!zipPiece(z.get(), &piece)) {
            sink.done();
            return true;
        }
        return piece.empty() || sink.write(piece.data(), piece.size());
    });
}

// ---- the day at a glance -------------------------------------------------------------

bool parseDate(const std::string& text, int* year, int* month, int* day) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    long long y, m, d;
    if (!parseNumber(text.substr(0, 4), 1970, 9999, &y) || !parseNumber(text.substr(5, 2), 1, 12, &m) ||
        !parseNumber(text.substr(8, 2), 1, 31, &d))
        return false;
    *year = static_cast<int>(y);
    *month = static_cast<int>(m);
    *day = static_cast<int>(d);
    return true;
}

void getDay(const httplib::Request& req, httplib::Response& res) {
    // Taken once, so that all lanes are judged against the same moment.
    int64_t now = systemNowMs();
    int year, month, day;
    systemLocalDate(now, &year, &month, &day);
    std::string date = req.get_param_value("date");
    if (!date.empty() && !parseDate(date, &year, &month, &day)) return sendError(res, 400, "date must be YYYY-MM-DD");
    int64_t start, end, todayStart;
    int ty, tm, td;
    // Today's date is needed as well as the one asked for, because each lane also shows its count
    // of today.
    systemLocalDate(now, &ty, &tm, &td);
    if (!systemLocalMidnight(year, month, day, &start) || !systemLocalMidnight(ty, tm, td, &todayStart))
        return sendError(res, 400, "date must be YYYY-MM-DD");
    // The next day's midnight gives the day's length (23 or 25 hours on a
    // change of summer time).
    int ny = year, nm = month, nd = day + 1;
    // When day + 1 is refused, the first of the next month is tried: 31 December goes to day 1,
    // month 13 becomes 1 and the year goes up. If that fails too, the day counts as 24 hours.
    if (!systemLocalMidnight(ny, nm, nd, &end)) {
        nd = 1;
        if (++nm > 12) nm = 1, ++ny;
        if (!systemLocalMidnight(ny, nm, nd, &end)) end = start + 86400000;
    }
    // Half an hour is added so that the division rounds to the nearest hour.
    int hours = static_cast<int>((end - start + 1800000) / 3600000);
    std::map<std::string, std::vector<int64_t>> counts, today;
    if (storeCountByHour(historyStore, start, hours, &counts) != 0 ||
        storeCountByHour(historyStore, todayStart, 24, &today) != 0)
        return sendError(res, 500, "the store cannot be read");

    // emplace leaves an existing entry alone, so the connected cameras must go in first or they
    // would be shown offline. Lanes known only by their name or their passes follow as offline.
    std::map<std::string, bool> cameras;  // every lane to show -> online
    for (const CameraView& c : camerasList()) cameras[c.name] = c.online;
    for (const auto& n : laneNamesAll()) cameras.emplace(n.first, false);
    for (const auto& c : counts) cameras.emplace(c.first, false);
    json lanes = json::array();
    for (const auto& c : cameras) {
        json lane;
        lane["camera"] = safeText(c.first);
        lane["lane"] = safeText(laneShownAs(c.first));
        lane["online"] = c.second;
        std::vector<int64_t> row =
            counts.count(c.first) ? counts[c.first] : std::vector<int64_t>(static_cast<size_t>(hours), 0);
        // Every row gets exactly one number per hour, so the rows of all lanes line up.
        row.resize(static_cast<size_t>(hours), 0);
        lane["counts"] = row;
        int64_t todayCount = 0;
        // A lane with no pass today gets an empty list from operator[] and so a sum of 0.
        for (int64_t n : today[c.first]) todayCount += n;
        lane["today"] = todayCount;
        std::vector<int64_t> recent;
        storeRecentTimes(historyStore, c.first.c_str(), GAP_SAMPLE, &recent);
        lane["lastPass"] = recent.empty() ? json(nullptr) : json(recent.front());
        // The usual gap: the mean over the newest passes (five at least).
        json gap = nullptr;
        bool quiet = false;
        if (recent.size() >= 5) {
            // The gaps between neighbours add up to newest minus oldest. 21 passes over 10 minutes
            // have 20 gaps: 600000 / 20 = 30000 ms.
            int64_t usual = (recent.front() - recent.back()) / static_cast<int64_t>(recent.size() - 1);
            gap = usual;
            // A usual gap of 30000 ms makes a lane quiet after 90000 ms; one of 10000 would give
            // 30000, so the minimum of 60000 applies. A camera that is offline is not called
            // quiet.
            quiet = c.second && now - recent.front() > std::max<int64_t>(QUIET_FACTOR * usual, QUIET_AT_LEAST_MS);
        }
        lane["usualGap"] = gap;
        lane["quiet"] = quiet;
        lanes.push_back(lane);
    }
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    sendJson(res, 200, json{{"date", text}, {"start", start}, {"hours", hours}, {"now", now}, {"lanes", lanes}});
}

// ---- lanes and the lot ------------------------------------------------------------------

void getLanes(const httplib::Request&, httplib::Response& res) {
    std::map<std::string, bool> cameras;
    for (const CameraView& c : camerasList()) cameras[c.name] = c.online;
    std::map<std::string, std::string> names = laneNamesAll();
    // Adds the named cameras that are not in the list now, so their names can still be seen and
    // changed.
    for (const auto& n : names) cameras.emplace(n.first, false);
    json list = json::array();
    for (const auto& c : cameras) {
        // A camera without a name of its own gets an empty string here, not a substitute.
        auto name = names.find(c.first);
        list.push_back({{"camera", safeText(c.first)},
                        {"name", name != names.end() ? safeText(name->second) : ""},
                        {"online", c.second}});
    }
    sendJson(res, 200, json{{"lanes", list}});
}

void postLane(const httplib::Request& req, httplib::Response& res) {
    std::string camera = req.matches[1];
    // With exceptions turned off, a malformed body gives a discarded value; that is no object, so
    // it gets the 400 below.
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
        return sendError(res, 400, "the body must be a JSON object with \"name\"");
    std::string name = body["name"].get<std::string>();
    // laneNameSet judges the name; every result but LANE_NAME_SET returns an error from inside the
    // switch.
    switch (laneNameSet(camera, name)) {
    case LANE_NAME_SET: break;
    case LANE_NAME_BAD:
        return sendError(res, 400, "a lane name takes at most 64 bytes of UTF-8 and no control characters");
    case LANE_NAME_TAKEN: return sendError(res, 409, "another camera already has this lane name");
    default: return sendError(res, 500, "the lane name could not be kept");
    }
    sendJson(res, 200, json{{"camera", safeText(camera)}, {"name", safeText(name)}});
}

void getInfo(const httplib::Request&, httplib::Response& res) {
    int64_t now = systemNowMs();
    // The offset is asked for at this moment, as it changes with summer time.
    sendJson(res, 200,
             json{{"timeZone", systemTimeZoneName()}, {"utcOffsetMinutes", systemUtcOffsetMinutes(now)}, {"now", now}});
}

}  // namespace

// The nine columns must stay in the order in which passCsvLine writes them, in both languages.
std::string passCsvHeader(bool chinese) {
    return chinese ? "编号,时间,车道,相机,车牌,颜色,可信度,抬头,图片\r\n"
                   : "id,time,lane,camera,plate,colour,confidence,head,picture\r\n";
}

// Text goes through csvField, because a name, plate or head text may hold commas or quotes; the
// numbers cannot and are written directly.
std::string passCsvLine(const PassRecord& p, bool chinese) {
    std::string line = std::to_string(p.id);
    for (const std::string& field :
         {localTime(p.timeMs), laneShownAs(p.camera), p.camera, p.plate, std::string(colourName(p.colour, chinese))})
        line += ',' + csvField(field);
    line += ',' + std::to_string(p.confidence) + ',' + csvField(p.headText) + ',';
    // The link of the picture's route, not its path on the disk. Without a picture the cell stays
    // empty, but its comma is there already, so the line keeps nine columns.
    if (!p.picturePath.empty()) line += "/api/passes/" + std::to_string(p.id) + "/picture";
    return line + "\r\n";
}

// The store must outlive the server, since the handlers use it on each request. It is set before
// the routes exist, so no handler can run without it.
void routeHistory(httplib::Server& s, Store* store) {
    historyStore = store;
    s.Get("/api/passes.csv", getCsv);
    s.Get("/api/passes.zip", getZip);
    s.Get("/api/day", getDay);
    s.Get("/api/lanes", getLanes);
    // The group takes one path segment without a slash, which postLane reads as the camera's name.
    s.Post(R"(/api/lanes/([^/]+))", postLane);
    s.Get("/api/info", getInfo);
}
