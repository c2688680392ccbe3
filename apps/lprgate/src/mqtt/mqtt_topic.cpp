// lprgate MQTT bridge: topic names.
#include "mqtt/mqtt_topic.h"

namespace {

// Builds topics under the fixed root and takes command topics apart again. mqttTopicLevel escapes
// a site or camera name so that it fills exactly one level, and mqttTopicLevelDecode turns such a
// level back into the name. Both rely on utf8Length and mustEscape, so a change to either helper
// affects both directions.
const char kRoot[] = "durirera/";

// Length of the valid UTF-8 sequence at text[i] (1 to 4), or 0. Overlong
// forms, surrogates and code points past U+10FFFF are not valid.
size_t utf8Length(const std::string& text, size_t i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n;
    unsigned int cp;
    if (c < 0x80) return 1;
    // C0 and C1 could only begin overlong forms, so two-byte sequences start at C2.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        unsigned char t = static_cast<unsigned char>(text[i + k]);
        if ((t & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
        cp = cp << 6 | (t & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    // C1 controls (U+0080..U+009F) are controls too.
    if (cp >= 0x80 && cp <= 0x9F) return 0;
    return n;
}

// Plus and hash are MQTT wildcards, the slash separates levels and the percent sign starts an
// escape. Bytes from 0x80 up are left to utf8Length.
bool mustEscape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '+' || c == '#' || c == '/' || c == '%'; }

// Lower case digits are refused, as the encoder writes upper case only.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string mqttTopicLevel(const std::string& name) {
    static const char hex[] = "0123456789ABCDEF";
    if (name.empty()) return "%00";
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        size_t n = utf8Length(name, i);
        if (n == 1 && !mustEscape(c)) {
            out += name[i];
        } else if (n > 1) {
            out.append(name, i, n);
        } else {
            // Here n is 0 for a byte that starts no valid sequence, or 1 for a reserved one. Only
            // that byte is escaped and the scan resumes at the next: a/b becomes a%2Fb, and a
            // stray FF becomes %FF.
            n = 1;
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        i += n;
    }
    return out;
}

bool mqttTopicLevelDecode(const std::string& level, std::string* name) {
    if (level == "%00") {
        name->clear();
        return true;
    }
    std::string out;
    for (size_t i = 0; i < level.size();) {
        unsigned char c = static_cast<unsigned char>(level[i]);
        if (c == '%') {
            // Both digits must lie inside the text; lo is read only after hi has passed that test.
            int hi = i + 2 < level.size() ? hexValue(level[i + 1]) : -1;
            int lo = hi >= 0 ? hexValue(level[i + 2]) : -1;
            if (lo < 0) return false;
            unsigned char v = static_cast<unsigned char>(hi << 4 | lo);
            // Only bytes that the encoder escapes may appear escaped.
            if (v == 0 || (!mustEscape(v) && v < 0x80)) return false;
            out += static_cast<char>(v);
            i += 3;
            continue;
        }
        size_t n = utf8Length(level, i);
        if (n == 0 || (n == 1 && mustEscape(c))) return false;
        out.append(level, i, n);
        i += n;
    }
    *name = out;
    return true;
}

std::string mqttTopic(const std::string& site, const std::string& camera, const char* leaf) {
    std::string topic = kRoot + mqttTopicLevel(site) + "/";
    // An empty camera leaves its level out, which gives the site's own topics, such as its status.
    if (!camera.empty()) topic += mqttTopicLevel(camera) + "/";
    return topic + leaf;
}

// Each plus matches one level, the camera and the action. The site is escaped, so a plus or hash
// in its name cannot act as a wildcard.
std::string mqttCommandFilter(const std::string& site) { return kRoot + mqttTopicLevel(site) + "/+/set/+"; }

bool mqttParseCommandTopic(const std::string& topic, const std::string& site, std::string* camera,
                           std::string* action) {
    // Compared in escaped form and with the closing slash, so site a does not match topics of site
    // ab.
    std::string prefix = kRoot + mqttTopicLevel(site) + "/";
    if (topic.compare(0, prefix.size(), prefix) != 0) return false;
    size_t cameraEnd = topic.find('/', prefix.size());
    if (cameraEnd == std::string::npos) return false;
    static const char kSet[] = "/set/";
    if (topic.compare(cameraEnd, sizeof kSet - 1, kSet) != 0) return false;
    std::string verb = topic.substr(cameraEnd + sizeof kSet - 1);
    // The action must be a single level. Whether it is a known one is left to mqttParseCommand,
    // which can answer with an error.
    if (verb.empty() || verb.find('/') != std::string::npos) return false;
    // Decoding writes camera only on success and action is set after it, so a false return leaves
    // both outputs untouched.
    if (!mqttTopicLevelDecode(topic.substr(prefix.size(), cameraEnd - prefix.size()), camera)) return false;
    *action = verb;
    return true;
}
