// lprgate: the request guard.
#include "http/http_guard.h"

#include "http/console_token.h"

const char* const consoleCookieName = "lprgate_token";

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The host part of "host", "host:port" or "[v6]:port".
std::string hostPart(const std::string& hostHeader) {
    if (!hostHeader.empty() && hostHeader[0] == '[') {
        size_t close = hostHeader.find(']');
        return close == std::string::npos ? std::string() : hostHeader.substr(1, close - 1);
    }
    return hostHeader.substr(0, hostHeader.find(':'));
}

bool isLoopbackHost(const std::string& host) {
    std::string h = lower(host);
    if (h == "localhost" || h == "::1") return true;
    if (h.compare(0, 4, "127.") != 0) return false;
    for (char c : h)
        if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
    return true;
}

// "scheme://host[:port]" -> "host[:port]"
std::string originAuthority(const std::string& origin) {
    size_t p = origin.find("://");
    return p == std::string::npos ? std::string() : origin.substr(p + 3);
}

bool publicPath(const std::string& method, const std::string& path) {
    return (path == "/login" && (method == "GET" || method == "POST")) ||
           (method == "GET" && (path == "/style.css" || path == "/favicon.svg"));
}

}  // namespace

std::string cookieValue(const std::string& header, const std::string& name) {
    size_t pos = 0;
    while (pos < header.size()) {
        while (pos < header.size() && (header[pos] == ' ' || header[pos] == ';')) ++pos;
        size_t end = header.find(';', pos);
        if (end == std::string::npos) end = header.size();
        std::string pair = header.substr(pos, end - pos);
        size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
        pos = end + 1;
    }
    return std::string();
}

GuardVerdict guardCheck(const GuardSettings& s, const GuardRequest& r) {
    // A console on loopback answers only to loopback names, so a page of
    // another site cannot reach it through a name that points at 127.0.0.1.
    if (s.loopback && !isLoopbackHost(hostPart(r.host))) return GUARD_BAD_HOST;
    bool reads = r.method == "GET" || r.method == "HEAD";
    if (!reads && r.method != "POST") return GUARD_BAD_METHOD;
    if (!reads) {
        // A state change only from our own pages (or from a program that
        // is no browser and sends neither header).
        std::string site = lower(r.fetchSite);
        if (!site.empty() && site != "same-origin" && site != "none") return GUARD_CROSS_SITE;
        if (!r.origin.empty() && lower(originAuthority(r.origin)) != lower(r.host)) return GUARD_CROSS_SITE;
    }
    if (s.tokenRequired && !publicPath(r.method, r.path) && !guardHasToken(s, r)) return GUARD_NO_TOKEN;
    return GUARD_PASS;
}

bool guardHasToken(const GuardSettings& s, const GuardRequest& r) {
    std::string given = cookieValue(r.cookie, consoleCookieName);
    const std::string bearer = "Bearer ";
    if (given.empty() && r.authorization.compare(0, bearer.size(), bearer) == 0)
        given = r.authorization.substr(bearer.size());
    return !s.token.empty() && consoleTokenEqual(given, s.token);
}
