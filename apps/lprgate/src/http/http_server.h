// lprgate: the console and its API over HTTP.
#ifndef LPRGATE_HTTP_SERVER_H
#define LPRGATE_HTTP_SERVER_H

#include <string>

struct Store;

struct HttpSettings {
    std::string address;         // the address to bind
    int port = 0;                // 0: any free port
    std::string token;           // the console token
    std::string tokenPath;       // where it is kept (shown on the login page)
    bool tokenRequired = false;  // off loopback every request needs the token
    Store* store = nullptr;
};

// Binds and starts serving on a thread of its own. The bound port, or -1
// with *error set.
int httpStart(const HttpSettings* settings, std::string* error);
// Ends the event streams and stops serving.
void httpStop();

#endif
