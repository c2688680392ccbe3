// lprhost: server:port of ./ConfigA.ini (see config_port.h).
#include "config_port.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Finds the port set in the working folder's ConfigA.ini and puts the outcome into words.
// readConfigPort loads the whole file and hands it to configPortOfText, which scans for port under
// [server] and derives a number and a status. configPortProblem turns that result into a sentence
// for people. Section and key names are compared in lower case.
std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

ConfigPort configPortOfText(const std::string& text) {
    ConfigPort c;
    c.byteOrderMark = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    // The mark is cut off so that a [server] on the first line is still recognised; the flag keeps
    // the fact for configPortProblem.
    std::istringstream lines(c.byteOrderMark ? text.substr(3) : text);
    std::string line;
    std::string section;
    bool found = false;
    while (std::getline(lines, line)) {
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            // The text starts at 1, so its length is close - 1: "[Server]" has its bracket at 7
            // and gives 6 characters.
            section = lower(trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
            continue;
        }
        size_t equals = line.find('=');
        if (equals == std::string::npos || section != "server" || lower(trim(line.substr(0, equals))) != "port")
            continue;
        std::string value = trim(line.substr(equals + 1));
        if (!value.empty() && (value[0] == '"' || value[0] == '\'')) {
            size_t close = value.find(value[0], 1);
            value = value.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        } else {
            value = trim(value.substr(0, value.find_first_of(";#")));
        }
        c.value = value;
        found = true;  // the last one counts
    }
    if (!found) {
        c.status = CONFIG_PORT_NO_KEY;
        return c;
    }
    const char* start = c.value.c_str();
    char* end = nullptr;
    // Base 0 accepts prefixes: "0x1F90" gives 8080 and "010" gives 8. Text after the digits is
    // ignored.
    long number = std::strtol(start, &end, 0);
    if (end == start) {
        c.status = CONFIG_PORT_NOT_NUMBER;
        return c;
    }
    // Keeps the low 16 bits: 70000 becomes 4464, and 65536 becomes 0 and so CONFIG_PORT_ZERO.
    c.port = static_cast<int>(static_cast<unsigned long>(number) & 0xFFFFu);
    c.status = c.port == 0 ? CONFIG_PORT_ZERO : CONFIG_PORT_OK;
    return c;
}

ConfigPort readConfigPort() {
    std::ifstream file("ConfigA.ini", std::ios::binary);
    if (!file) return ConfigPort();
    std::ostringstream text;
    text << file.rdbuf();
    return configPortOfText(text.str());
}

std::string workingFolder() {
    std::error_code ignored;
    return std::filesystem::current_path(ignored).string();
}

std::string configPortProblem(const ConfigPort& c) {
    // Tested before the status, so a file with a mark gets this message even when its port was
    // read well.
    if (c.status != CONFIG_PORT_NO_FILE && c.byteOrderMark)
        return "ConfigA.ini begins with a byte-order mark: save it without one (ANSI/GBK)";
    switch (c.status) {
    case CONFIG_PORT_OK: return "ConfigA.ini: port " + std::to_string(c.port);
    case CONFIG_PORT_NO_FILE:
        return "no ConfigA.ini in " + workingFolder() + " (give --port N, or put ConfigA.ini there)";
    case CONFIG_PORT_NO_KEY: return "ConfigA.ini: no port under [server]";
    case CONFIG_PORT_NOT_NUMBER: return "ConfigA.ini: port is not a number (\"" + c.value + "\")";
    case CONFIG_PORT_ZERO: return "ConfigA.ini: port \"" + c.value + "\" gives port 0, where no camera looks";
    }
    return "ConfigA.ini: unusable";
}
