// lprgate: the console's front door. It takes every connection on the
// console's address and hands a request to the HTTP server (on a loopback
// port of its own) only once its whole head has arrived, so a slow or
// idle client never holds one of the server's workers. Its limits:
//   - the whole request head within HEAD_DEADLINE_S of the connection (or
//     of the previous answer), at most HEAD_BYTES bytes and HEAD_LINES lines;
//   - a body within BODY_DEADLINE_S;
//   - at most `connections` connections in all and `perAddress` from one
//     address; past them the oldest connection of that address that has not
//     sent a whole head yet makes room (on loopback every client shares one
//     address, so new requests still get in), else the newcomer is refused;
//   - an answer the client does not read for WRITE_STALL_S ends its connection.
// One request per connection reaches the server ("Connection: close"); the
// front keeps no connection open between requests. One thread, epoll.
#ifndef LPRGATE_HTTP_FRONT_H
#define LPRGATE_HTTP_FRONT_H

#include <string>

enum {
    HEAD_DEADLINE_S = 10,
    HEAD_BYTES = 16384,
    HEAD_LINES = 100,
    BODY_DEADLINE_S = 60,
    WRITE_STALL_S = 20,
};

struct FrontSettings {
    std::string address;  // where clients connect
    int port = 0;         // 0: any free port
    int backendPort = 0;  // the HTTP server on 127.0.0.1
    int connections = 2048;
    int perAddress = 256;
};

// Binds and starts the front's thread: the bound port, or -1 with *error.
int frontStart(const FrontSettings& settings, std::string* error);
// Closes every connection and stops the thread.
void frontStop();

// Raises the soft limit of open descriptors to the hard one. The new soft
// limit (or the old one when it cannot be raised).
long frontRaiseDescriptorLimit();

#endif
