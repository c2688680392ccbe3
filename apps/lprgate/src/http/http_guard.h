// lprgate: what every request must pass before it is routed: the host it
// names, the token (off loopback), the method and its origin.
#ifndef LPRGATE_HTTP_GUARD_H
#define LPRGATE_HTTP_GUARD_H

#include <string>

struct GuardRequest {
    std::string method;
    std::string path;
    std::string host;           // Host header
    std::string origin;         // Origin header ("" none)
    std::string fetchSite;      // Sec-Fetch-Site header ("" none)
    std::string cookie;         // Cookie header
    std::string authorization;  // Authorization header
};

struct GuardSettings {
    bool loopback = true;  // bound to a loopback address
    bool tokenRequired = false;
    std::string token;
};

enum GuardVerdict {
    GUARD_PASS,
    GUARD_BAD_HOST,    // 421: a loopback console named by another host (DNS rebinding)
    GUARD_NO_TOKEN,    // 401 (API) or the login page
    GUARD_BAD_METHOD,  // 405: only GET, HEAD and POST
    GUARD_CROSS_SITE,  // 403: a state change asked by another site
};

GuardVerdict guardCheck(const GuardSettings& settings, const GuardRequest& request);
// True when the request carries the console token (cookie or Bearer).
bool guardHasToken(const GuardSettings& settings, const GuardRequest& request);
// The cookie that carries the token after a login.
extern const char* const consoleCookieName;
// The value of one cookie in a Cookie header ("" none).
std::string cookieValue(const std::string& header, const std::string& name);

#endif
