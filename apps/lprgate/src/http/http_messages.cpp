// lprgate: the console's message table.
#include "http/http_messages.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// One table entry. Matching runs from the top and the first hit wins, so a "*" entry placed above
// a longer message with the same beginning would hide it.
struct Message {
    const char* english;  // ending in "*": a message that starts so, with more after it
    const char* chinese;
};

// The English side is the lookup key and has to equal the handler's text byte for byte. Rewording
// a message in a handler without changing it here leaves that message in English, with no error to
// tell of it.
const Message messages[] = {
    // requests
    {"this console answers only to a loopback host name", "此控制台只接受本机主机名的请求"},
    {"only GET and POST are served", "只支持 GET 和 POST 请求"},
    {"a cross-site request is refused", "拒绝跨站请求"},
    {"the console token is needed (log in, or send Authorization: Bearer TOKEN)",
     "需要控制台令牌（请登录，或发送 Authorization: Bearer 令牌）"},
    {"no such resource", "没有这个资源"},
    {"the request is too large", "请求太大"},
    {"the request cannot be read", "无法读取请求"},
    {"the request is refused (*", "请求被拒绝（"},
    {"internal error", "内部错误"},
    {"too many open event streams", "打开的事件流太多"},
    // the front door
    {"too many connections; try again", "连接太多；请稍后再试"},
    {"the request head is too large", "请求头太大"},
    {"the request has too many header lines", "请求头的行数太多"},
    {"the request head did not arrive in time", "请求头没有及时到达"},
    {"a request body needs a Content-Length", "请求体需要 Content-Length"},
    {"the Content-Length cannot be read", "无法读取 Content-Length"},
    {"the console is out of descriptors; try again", "控制台的文件描述符已用完；请稍后再试"},
    {"the console's server does not answer", "控制台的服务器没有响应"},
    // passes and searches
    {"no such pass", "没有这条通行记录"},
    {"the store cannot be read", "无法读取数据库"},
    {"this pass has no archived picture", "这条通行记录没有存档图片"},
    {"the picture is no longer in the archive", "图片已不在存档中"},
    {"plate and camera take at most 1024 bytes", "车牌和相机最多 1024 字节"},
    {"from must be UTC milliseconds (a whole number)", "from 必须是 UTC 毫秒数（整数）"},
    {"to must be UTC milliseconds (a whole number)", "to 必须是 UTC 毫秒数（整数）"},
    {"before must be a pass id (a whole number)", "before 必须是通行记录编号（整数）"},
    {"limit must be a number 1-500", "limit 必须是 1-500 的数字"},
    {"colour must be a plate colour 1-5", "colour 必须是车牌颜色 1-5"},
    {"noplate must be 0 or 1", "noplate 必须是 0 或 1"},
    {"max must be a number 1-1000", "max 必须是 1-1000 的数字"},
    {"date must be YYYY-MM-DD", "date 必须是 YYYY-MM-DD 格式"},
    {"two searches without the token are running; try again", "已有两个未带令牌的查询在运行；请稍后再试"},
    {"every search connection is busy; try again", "所有查询连接都在忙；请稍后再试"},
    {"the search takes too long: narrow it (a camera, a time range or more of the plate)",
     "查询耗时太长：请缩小范围（指定相机、时间段或更多车牌字符）"},
    // lanes
    {"a lane name takes at most 64 bytes of UTF-8 and no control characters",
     "车道名称最多 64 字节 UTF-8，且不能含控制字符"},
    {"another camera already has this lane name", "另一台相机已使用这个车道名称"},
    {"the lane name could not be kept", "无法保存车道名称"},
    {"the body must be a JSON object with \"name\"", "请求体必须是带 \"name\" 的 JSON 对象"},
    // commands
    {"a camera name takes at most 64 bytes", "相机名称最多 64 字节"},
    {"the body takes at most 16 KiB", "请求体最多 16 KiB"},
    {"the body must be application/json", "请求体必须是 application/json"},
    {"the body must be a JSON object", "请求体必须是 JSON 对象"},
    {"the body is nested too deeply", "请求体嵌套太深"},
    {"led needs {\"text\": \"...\"} or {\"plate\": \"...\"}", "led 需要 {\"text\": \"...\"} 或 {\"plate\": \"...\"}"},
    {"voice needs {\"text\": \"...\"}", "voice 需要 {\"text\": \"...\"}"},
    {"whitelist needs {\"csv\": \"...\"}", "whitelist 需要 {\"csv\": \"...\"}"},
    {"interrupt must be 0 or 1", "interrupt 必须是 0 或 1"},
    {"unknown action: *", "未知的操作："},
    {"the library refused the command (*", "库拒绝了这个命令（"},
    {"open command sent", "已发送开闸命令"},
    {"close command sent", "已发送关闸命令"},
    {"hold-open command sent", "已发送常开命令"},
    {"release command sent", "已发送解除常开命令"},
    {"capture requested", "已请求抓拍"},
    {"reboot command sent", "已发送重启命令"},
    {"state report requested", "已请求状态报告"},
    {"display text sent", "已发送显示屏文字"},
    {"voice text sent", "已发送语音文字"},
    {"white-list upload started", "白名单上传已开始"},
    {"bad camera key or argument", "相机键或参数错误"},
    {"no admitted camera answers to the key; no camera with this name is online", "没有这个名称的相机在线"},
    {"no plate-result callback is registered (InitZQRecvImageCallbackFun)", "未注册车牌结果回调"},
    {"no state callback is registered (InitZQQueryDeviceStateCallbackFun)", "未注册状态回调"},
    {"bad camera key (\"ALL\" is accepted only under device-ID addressing)",
     "相机键错误（只有按设备 ID 寻址时才接受 \"ALL\"）"},
    {"bad camera key, a null plate, or a plate over 184 bytes", "相机键错误、车牌为空或车牌超过 184 字节"},
    {"bad camera key, a null text, or a text too long for the display (over 1,019 bytes)",
     "相机键错误、文字为空或文字太长（超过 1,019 字节）"},
    {"the text does not end in \";\"", "文字没有以 \";\" 结尾"},
    {"bad camera key, or a text over 1,017 bytes", "相机键错误或文字超过 1,017 字节"},
    {"no text", "没有文字"},
    {"interrupt flag neither 0 nor 1", "打断标志既不是 0 也不是 1"},
    // white lists
    {"name the camera (or ALL) in camera, at most 64 bytes", "请在 camera 中指定相机（或 ALL），最多 64 字节"},
    {"a white list takes at most 4 MiB", "白名单最多 4 MiB"},
    {"the CSV is empty", "CSV 是空的"},
    {"the form needs a file field named csv", "表单需要名为 csv 的文件字段"},
    {"the upload could not be written into the data folder", "上传的文件无法写入数据目录"},
    {"upload started; its end comes through the white-list callback", "上传已开始；结束时会通过白名单回调通知"},
    {"a CSV row is faulty: nothing uploaded, the row's message is in the log",
     "CSV 有错误的行：未上传，错误信息在日志中"},
    {"the path holds neither \".csv\" nor \".txt\"", "路径中既没有 \".csv\" 也没有 \".txt\""},
    {"no admitted camera answers to the key (a CSV has been converted)", "没有这个名称的相机在线（CSV 已转换）"},
    {"the .txt cannot be opened", "无法打开 .txt 文件"},
    {"the .txt is empty or larger than 2,097,152 bytes", ".txt 文件为空或大于 2,097,152 字节"},
    {"bad key, no such file, a path too long, or the CSV could not be read or the .txt written; the reason is in the "
     "log",
     "键错误、文件不存在、路径太长，或无法读取 CSV 或写入 .txt；原因在日志中"},
};

// One language's standing in an Accept-Language list: its best weight and
// where that weight was first given.
struct Standing {
    // Zero means "not wanted or not named": since rank takes only larger weights, a tag sent with
    // q=0 leaves the standing as it is.
    double q = 0;
    size_t at = 0;
};

// Strictly greater, so among equal weights the earliest position is kept; prefersChinese needs
// that position to settle a tie.
void rank(Standing* s, double q, size_t at) {
    if (q > s->q) *s = {q, at};
}

}  // namespace

// Walks the comma-separated list once and keeps the best standing of each language. "en;q=0.8,
// zh-CN;q=0.9" gives en 0.8 at 0 and zh 0.9 at 1, so the answer is true. "en, zh" gives 1.0 to
// both, and en wins by coming first. An empty header names no Chinese tag and gives false.
bool prefersChinese(const std::string& acceptLanguage) {
    Standing zh, en;
    size_t index = 0, start = 0;
    while (start < acceptLanguage.size()) {
        size_t comma = acceptLanguage.find(',', start);
        // The last part has no comma after it; taking the end of the text instead makes the next
        // start lie past the end, which ends the loop.
        if (comma == std::string::npos) comma = acceptLanguage.size();
        std::string part = acceptLanguage.substr(start, comma - start);
        size_t semi = part.find(';');
        std::string tag;
        // Without a semicolon the length is npos and the whole part is taken. Blanks are dropped
        // and letters lowered, so " zh-CN" compares as "zh-cn".
        for (char c : part.substr(0, semi))
            if (c != ' ' && c != '\t') tag += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        double q = 1.0;
        // The weight is looked for only behind the semicolon, so a tag itself is never read as
        // one. A part without a weight keeps 1.0; text after "q=" that is no number reads as 0 and
        // so drops the tag.
        size_t weight = semi == std::string::npos ? std::string::npos : part.find("q=", semi);
        if (weight != std::string::npos) q = std::atof(part.c_str() + weight + 2);
        // The hyphen is part of the comparison, so "zh" and "zh-tw" count but a longer tag that
        // merely begins with "zh" does not. A tag shorter than three characters simply compares
        // unequal.
        if (tag == "zh" || tag.compare(0, 3, "zh-") == 0) rank(&zh, q, index);
        if (tag == "en" || tag.compare(0, 3, "en-") == 0) rank(&en, q, index);
        ++index;
        start = comma + 1;
    }
    // Chinese must be named with a weight above zero. At equal weights the language named first
    // wins; if English is not named at all its weight is 0, and a Chinese tag with even a small
    // weight is enough.
    return zh.q > 0 && (zh.q > en.q || (zh.q == en.q && zh.at < en.at));
}

// A plain entry must match whole, a "*" entry by its beginning, with the remainder carried over
// untranslated. "the request is refused (405)" matches the entry ending in "(*": the rest is
// "405)", its bracket is taken off, and the Chinese beginning, "405" and a full-width bracket are
// joined.
std::string localMessage(const std::string& english, bool chinese) {
    if (!chinese) return english;
    for (const Message& m : messages) {
        size_t n = std::strlen(m.english);
        // The length test comes first so that an empty entry does not index before its start.
        if (n > 0 && m.english[n - 1] == '*') {
            // Compares without the star. A message shorter than the beginning compares unequal, so
            // the substr below starts within the text.
            if (english.compare(0, n - 1, m.english, n - 1) == 0) {
                // "... (N)" keeps N in full-width brackets.
                std::string rest = english.substr(n - 1);
                // The closing bracket is swapped only when the entry opens one right before the
                // star and the message really ends in one. "unknown action: *" has none, so its
                // remainder is appended unchanged.
                bool bracket = n >= 3 && m.english[n - 2] == '(' && !rest.empty() && rest.back() == ')';
                if (bracket) rest.pop_back();
                return std::string(m.chinese) + rest + (bracket ? "）" : "");
            }
        } else if (english == m.english) {
            return m.chinese;
        }
    }
    return english;
}

int messageCount() { return static_cast<int>(sizeof messages / sizeof messages[0]); }
// An index outside the table gives null, so a caller can also walk until null.
const char* messageEnglish(int i) { return i >= 0 && i < messageCount() ? messages[i].english : nullptr; }

// Works on the finished answer, so handlers need not know the language. The tests run from cheap
// to costly, and the body is parsed only when it is JSON and mentions one of the two fields. A
// return before the end leaves the answer exactly as the handler wrote it.
void translateReply(const httplib::Request& req, httplib::Response& res) {
    if (!prefersChinese(req.get_header_value("Accept-Language"))) return;
    // Only the first 16 characters, the length of "application/json", are compared, so a charset
    // behind it does no harm. Pictures, pages and event streams stop here.
    if (res.get_header_value("Content-Type").compare(0, 16, "application/json") != 0) return;
    // A plain text search that spares long pass lists the parse. A hit deeper in the body costs
    // only time, since the loop below looks at the top level alone.
    if (res.body.find("\"error\"") == std::string::npos && res.body.find("\"meaning\"") == std::string::npos) return;
    // With exceptions switched off, a body that does not parse comes back as a discarded value,
    // which is not an object and ends the work on the next line.
    nlohmann::json body = nlohmann::json::parse(res.body, nullptr, false);
    if (!body.is_object()) return;
    // A command's answer can carry the same text in both fields, so both are translated. A value
    // that is not a string is left alone.
    for (const char* field : {"error", "meaning"}) {
        auto it = body.find(field);
        if (it != body.end() && it->is_string()) *it = localMessage(it->get<std::string>(), true);
    }
    res.body = body.dump();
    // The server has measured the body already.
    if (res.has_header("Content-Length")) {
        // set_header adds to a multimap and does not replace. Without the erase two lengths would
        // go out, and the old one would be wrong, because the translated body differs in size.
        res.headers.erase("Content-Length");
        res.set_header("Content-Length", std::to_string(res.body.size()));
    }
    res.set_header("Content-Language", "zh");
}
