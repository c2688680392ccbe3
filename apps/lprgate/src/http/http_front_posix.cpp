// lprgate: the console's front door (POSIX, epoll).
#include "http/http_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http/http_messages.h"

namespace {

using Clock = std::chrono::steady_clock;

// Once BUFFER_LIMIT bytes wait in one direction, reading from the other side pauses. The limit is
// tested before a read and one read adds at most CHUNK bytes, so a buffer can pass it by just
// under 64 KB.
enum : size_t { BUFFER_LIMIT = 256 * 1024, CHUNK = 64 * 1024 };

// One client connection and the server connection made for it. acceptAll creates it and closeConn
// is the one place that deletes it. It goes from the head to the body and the relayed answer, then
// usually through lingering to its close; a refusal skips the relaying. All its fields belong to
// the front's thread, so none needs a lock.
struct Conn {
    int client = -1;
    // Stays -1 until headArrived connects, and goes back to -1 when refuse or linger drops the
    // server side early.
    int backend = -1;
    // Rises with each accepted connection, so the smallest number in bySeq or waitingHeads is the
    // oldest connection.
    uint64_t seq = 0;
    std::string peer;
    bool inHead = true;        // the head has not arrived whole yet
    bool connecting = false;   // the backend's connect is under way
    bool clientEnded = false;  // the client sent its last byte (or half-closed)
    bool backendEnded = false;
    bool closeAfterWrite = false;  // a refusal of the front's own: close once written
    bool lingering = false;        // answered and shut for writing: what the client still sends is read away
    std::string head;
    std::string toBackend;
    // Bytes before this position are sent already; flush empties the string and resets the
    // position once everything has gone.
    size_t toBackendAt = 0;
    std::string toClient;
    size_t toClientAt = 0;
    // Body bytes still to be read from the client; 0 for a request without a Content-Length.
    long long bodyLeft = 0;
    // linger sets it once more, as the limit for reading away what the client still sends.
    Clock::time_point deadline;   // head, then body
    Clock::time_point lastWrite;  // the last progress writing to the client
};

// Entries are made on demand by operator[], and closeConn removes one when the address's last
// connection goes.
struct Peer {
    int count = 0;
    std::set<uint64_t> waitingHeads;  // its connections still in their head, oldest first
};

// Written by frontStart before the thread exists and only read afterwards, so it needs no lock.
FrontSettings settings;
int listener = -1;
int epoll = -1;
int waker = -1;
int connectionLimit = 0;
std::thread thread;
// Atomic because frontStop sets it from the caller's thread while loop reads it.
std::atomic<bool> stopping{false};
uint64_t nextSeq = 1;
// A connection with an open server side stands here twice, under both descriptors. Events are
// matched through this map, so a descriptor must leave it when it is closed.
std::unordered_map<int, Conn*> byFd;  // client and backend descriptors
// Holds each connection once, so its size is the number compared with connectionLimit.
std::map<uint64_t, Conn*> bySeq;      // every connection, oldest first
std::set<uint64_t> waitingHeads;      // connections in their head, oldest first
std::unordered_map<std::string, Peer> peers;

// Without EPOLLET the events are level-triggered: unread bytes are reported again on the next
// wait, so a handler may stop early, but an event nobody wants must be taken out of the mask.
void watch(int fd, uint32_t events, bool add) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    epoll_ctl(epoll, add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev);
}

size_t pending(const std::string& buffer, size_t at) { return buffer.size() - at; }

// What each of the connection's descriptors waits for now.
void update(Conn* c) {
    // After the client's last byte its "read hang-up" would be reported
    // again and again: from then on only its errors are watched.
    uint32_t clientEvents = c->clientEnded ? 0u : static_cast<uint32_t>(EPOLLRDHUP);
    // A server that reads slowly stops the reading of the body here, and TCP then holds the client
    // back. Reading resumes at the first update after flush has sent the waiting bytes.
    bool wantsBody = !c->inHead && c->bodyLeft > 0 && pending(c->toBackend, c->toBackendAt) < BUFFER_LIMIT;
    if (c->lingering || (!c->clientEnded && !c->closeAfterWrite && (c->inHead || wantsBody))) clientEvents |= EPOLLIN;
    if (pending(c->toClient, c->toClientAt) > 0) clientEvents |= EPOLLOUT;
    watch(c->client, clientEvents, false);
    if (c->backend >= 0) {
        uint32_t backendEvents = 0;
        // A non-blocking connect reports its end as writability, so EPOLLOUT is needed while
        // connecting even with nothing to send.
        if (c->connecting || pending(c->toBackend, c->toBackendAt) > 0) backendEvents |= EPOLLOUT;
        // The same brake the other way: a client that reads slowly stops the reading of the
        // answer.
        if (!c->connecting && !c->backendEnded && pending(c->toClient, c->toClientAt) < BUFFER_LIMIT)
            backendEvents |= EPOLLIN;
        watch(c->backend, backendEvents, false);
    }
}

// Does nothing the second time, so each path out of the head may call it. Both waitingHeads sets
// must change together: makeRoom and acceptAll look their numbers up in bySeq and close what they
// find.
void leaveHead(Conn* c) {
    if (!c->inHead) return;
    c->inHead = false;
    waitingHeads.erase(c->seq);
    peers[c->peer].waitingHeads.erase(c->seq);
}

// Frees c, so a caller must return without touching it again. leaveHead comes first because it
// needs the address's entry in peers, which may be erased further down.
void closeConn(Conn* c) {
    leaveHead(c);
    for (int fd : {c->client, c->backend}) {
        if (fd < 0) continue;
        epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
        // With the descriptor gone from byFd, loop passes over an event already fetched for it in
        // this round.
        byFd.erase(fd);
        ::close(fd);
    }
    bySeq.erase(c->seq);
    auto p = peers.find(c->peer);
    if (p != peers.end() && --p->second.count <= 0) peers.erase(p);
    delete c;
}

std::string lower(std::string s) {
    // Only ASCII letters change and the length stays the same, so a position found in the lowered
    // copy also fits the original text.
    for (char& ch : s) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
    return s;
}

// The request's Accept-Language, when its head has come that far.
std::string acceptLanguageOf(const std::string& head) {
    std::string low = lower(head);
    // The leading CRLF ties the match to the start of a header line, so the same words inside the
    // request line or a value do not count.
    size_t at = low.find("\r\naccept-language:");
    if (at == std::string::npos) return std::string();
    // 18 is the length of the search text: two bytes of CRLF and 16 of "accept-language:".
    at += 18;
    size_t end = low.find("\r\n", at);
    return head.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// An answer of the front's own, in the language the request prefers (as
// the server's answers); the connection closes once it is written.
void refuse(Conn* c, int status, const char* reason, const char* message) {
    leaveHead(c);
    bool chinese = prefersChinese(acceptLanguageOf(c->head));
    // The message goes between the quotes without escaping, so its text must hold no quote,
    // backslash or control character.
    std::string body = std::string("{\"error\":\"") + localMessage(message, chinese) + "\"}";
    c->toClient =
        "HTTP/1.1 " + std::to_string(status) + " " + reason +
        "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
        (chinese ? "\r\nContent-Language: zh" : "") + "\r\nConnection: close\r\n\r\n" + body;
    // No byte of a server's answer has been taken when refuse is called, so replacing toClient
    // loses nothing.
    c->toClientAt = 0;
    c->closeAfterWrite = true;
    // sweep closes a refusal after five seconds without progress, counted from here.
    c->lastWrite = Clock::now();
    // A failed connect reported to onBackend arrives here with its descriptor still open; the
    // other callers have none.
    if (c->backend >= 0) {
        epoll_ctl(epoll, EPOLL_CTL_DEL, c->backend, nullptr);
        byFd.erase(c->backend);
        ::close(c->backend);
        c->backend = -1;
    }
    // The waiting answer makes update ask for EPOLLOUT; writeClient then sends it and goes on to
    // linger.
    update(c);
}

// The head is whole: rewrite it for one request per connection, find the
// body's length and connect to the server.
void headArrived(Conn* c, size_t headEnd) {
    std::string rest = c->head.substr(headEnd);
    // For "GET / HTTP/1.1", "Host: a" and the blank line, headEnd is 27 and 25 bytes are kept: 14
    // and 7 of text with a CRLF after each. The blank line is left out because more headers follow
    // below.
    std::string head = c->head.substr(0, headEnd - 2);  // up to the last header line's CRLF
    leaveHead(c);
    std::string out;
    size_t at = 0;
    bool first = true;
    while (at < head.size()) {
        size_t end = head.find("\r\n", at);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(at, end - at);
        at = end + 2;
        // The request line has no header name and is copied as it came.
        if (!first) {
            size_t colon = line.find(':');
            std::string name = lower(line.substr(0, colon == std::string::npos ? line.size() : colon));
            std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
            // The body is measured by Content-Length alone, so the front could not tell where a
            // chunked body ends.
            if (name == "transfer-encoding")
                return refuse(c, 411, "Length Required", "a request body needs a Content-Length");
            if (name == "content-length") {
                // Digits only rules out signs and trailing spaces, and at most 12 of them keeps
                // std::stoll far from overflow.
                if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos)
                    return refuse(c, 400, "Bad Request", "the Content-Length cannot be read");
                c->bodyLeft = std::stoll(value);
            }
            // The client's own wishes for the connection are dropped, since the front adds its
            // "Connection: close" after the last header. The answer is not parsed, so the server
            // closing its side is what marks the answer's end.
            if (name == "connection" || name == "keep-alive") continue;
        }
        first = false;
        out += line + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    // Part of the body may have come with the head. With a Content-Length of 10 and 14 bytes in
    // rest, 10 are passed on, bodyLeft becomes 0 and 4 are dropped.
    size_t bodyNow = rest.size() < static_cast<size_t>(c->bodyLeft) ? rest.size() : static_cast<size_t>(c->bodyLeft);
    out.append(rest, 0, bodyNow);  // what follows the body (a second request) is not taken
    c->bodyLeft -= static_cast<long long>(bodyNow);
    c->toBackend = std::move(out);
    c->toBackendAt = 0;
    c->head.clear();
    c->head.shrink_to_fit();
    c->deadline = Clock::now() + std::chrono::seconds(BODY_DEADLINE_S);

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return refuse(c, 503, "Service Unavailable", "the console is out of descriptors; try again");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(settings.backendPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EINPROGRESS is the normal result for a non-blocking socket; onBackend learns the outcome. A
    // connect that succeeds at once takes the same way, as its socket is reported writable.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return refuse(c, 502, "Bad Gateway", "the console's server does not answer");
    }
    c->backend = fd;
    c->connecting = true;
    byFd[fd] = c;
    watch(fd, EPOLLOUT, true);
    update(c);
}

// May close and free c, so loop looks the descriptor up again after the call.
void readClient(Conn* c) {
    char buffer[CHUNK];
    if (c->lingering) {
        ssize_t n = ::recv(c->client, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) closeConn(c);
        return;
    }
    if (c->inHead) {
        // Room for HEAD_BYTES and the four bytes that end a head. A longer unfinished head has
        // been refused by then, so room is at least 4 and recv is not asked for zero bytes, whose
        // result would look like a hang-up.
        size_t room = HEAD_BYTES + 4 - c->head.size();
        ssize_t n = ::recv(c->client, buffer, room < sizeof buffer ? room : sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return closeConn(c);
        if (n < 0) return;
        // The blank line can be split between two reads, such as "\r\n\r" and then "\n", so the
        // search starts three bytes back.
        size_t from = c->head.size() > 3 ? c->head.size() - 3 : 0;
        c->head.append(buffer, static_cast<size_t>(n));
        size_t end = c->head.find("\r\n\r\n", from);
        size_t lines = 0;
        // In a whole head the last header's line end is not counted: a request line and two
        // headers give 2. Body bytes after the head are left out too.
        for (size_t i = 0; i < (end == std::string::npos ? c->head.size() : end); ++i) lines += c->head[i] == '\n';
        if (lines > HEAD_LINES)
            return refuse(c, 431, "Request Header Fields Too Large", "the request has too many header lines");
        if (end == std::string::npos) {
            if (c->head.size() > HEAD_BYTES)
                return refuse(c, 431, "Request Header Fields Too Large", "the request head is too large");
            return;
        }
        return headArrived(c, end + 4);
    }
    // No more than the body is asked for, so what a client sends after it is not forwarded.
    size_t want =
        c->bodyLeft < static_cast<long long>(sizeof buffer) ? static_cast<size_t>(c->bodyLeft) : sizeof buffer;
    // A recv of zero bytes returns 0 and would be taken for a hang-up.
    if (want == 0) return update(c);
    ssize_t n = ::recv(c->client, buffer, want, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return closeConn(c);  // gone before its body ended
    if (n < 0) return;
    c->toBackend.append(buffer, static_cast<size_t>(n));
    c->bodyLeft -= n;
    update(c);
}

// The answer is out: closing now with unread bytes from the client would
// reset the connection and could lose the answer on the client's side, so
// the front says it has finished and reads what comes until the client
// closes too (or for a short while).
void linger(Conn* c) {
    if (c->backend >= 0) {
        epoll_ctl(epoll, EPOLL_CTL_DEL, c->backend, nullptr);
        byFd.erase(c->backend);
        ::close(c->backend);
        c->backend = -1;
    }
    leaveHead(c);
    ::shutdown(c->client, SHUT_WR);
    c->lingering = true;
    c->closeAfterWrite = false;
    // Lets update watch for reading again; if the client had already half-closed, the next recv
    // returns 0 and closes the connection.
    c->clientEnded = false;
    c->bodyLeft = 0;
    c->deadline = Clock::now() + std::chrono::seconds(2);
    update(c);
}

// False means the connection is broken. A full socket returns true with bytes left over, so
// callers test the buffer to see whether everything has gone.
bool flush(int fd, std::string* buffer, size_t* at) {
    while (*at < buffer->size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
        // end the process.
        ssize_t n = ::send(fd, buffer->data() + *at, buffer->size() - *at, MSG_NOSIGNAL);
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        *at += static_cast<size_t>(n);
    }
    buffer->clear();
    *at = 0;
    return true;
}

void writeClient(Conn* c) {
    size_t before = pending(c->toClient, c->toClientAt);
    if (!flush(c->client, &c->toClient, &c->toClientAt)) return closeConn(c);  // the client has gone
    // Only bytes really taken by the socket restart the stall clock, so a client that accepts
    // nothing is closed by sweep.
    if (pending(c->toClient, c->toClientAt) < before) c->lastWrite = Clock::now();
    if (c->toClient.empty() && (c->closeAfterWrite || c->backendEnded)) return linger(c);
    update(c);
}

void onBackend(Conn* c, uint32_t events) {
    if (c->connecting) {
        int error = 0;
        socklen_t length = sizeof error;
        // SO_ERROR holds the result of the connect; an event alone does not tell success from
        // failure.
        getsockopt(c->backend, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) return refuse(c, 502, "Bad Gateway", "the console's server does not answer");
        if ((events & EPOLLOUT) == 0) return;
        c->connecting = false;
    }
    if (events & EPOLLOUT) {
        if (!flush(c->backend, &c->toBackend, &c->toBackendAt)) return closeConn(c);
    }
    // A hang-up or error is read as well: bytes that arrived before it are still in the socket and
    // belong to the answer.
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        char buffer[CHUNK];
        while (pending(c->toClient, c->toClientAt) < BUFFER_LIMIT) {
            ssize_t n = ::recv(c->backend, buffer, sizeof buffer, 0);
            if (n > 0) {
                // The buffer was empty, so the client was not holding anything up. Without this a
                // slow server's thinking time would count as the client's stall.
                if (c->toClient.empty()) c->lastWrite = Clock::now();
                c->toClient.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) c->backendEnded = true;
            break;
        }
        // Tries to write at once; what does not fit waits for EPOLLOUT through update.
        if (pending(c->toClient, c->toClientAt) > 0) return writeClient(c);
        if (c->backendEnded) return closeConn(c);
    }
    update(c);
}

// Room for one more connection from peer: the oldest one of that address
// (or, at the overall limit, of any) still waiting for its head goes.
bool makeRoom(const std::string& peer) {
    Peer& p = peers[peer];
    if (p.count >= settings.perAddress) {
        if (p.waitingHeads.empty()) return false;
        // Closing the address's last connection also erases its entry, so p must not be used after
        // this line.
        closeConn(bySeq[*p.waitingHeads.begin()]);
    }
    if (static_cast<int>(bySeq.size()) >= connectionLimit) {
        // Connections past their head are not sacrificed: when none is waiting, the newcomer is
        // turned away.
        if (waitingHeads.empty()) return false;
        closeConn(bySeq[*waitingHeads.begin()]);
    }
    return true;
}

std::string peerOf(const sockaddr_storage& a) {
    // An address of another family keeps "?", and all such clients share one count.
    char text[INET6_ADDRSTRLEN] = "?";
    if (a.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, text, sizeof text);
    else if (a.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, text, sizeof text);
    return text;
}

// Takes connections until accept4 fails, which on this non-blocking listener normally means that
// none is left.
void acceptAll() {
    for (;;) {
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors: the oldest waiting head makes room.
            if ((errno == EMFILE || errno == ENFILE) && !waitingHeads.empty()) {
                // Each turn closes one waiting connection, so the retries end at the latest when
                // waitingHeads is empty.
                closeConn(bySeq[*waitingHeads.begin()]);
                continue;
            }
            return;
        }
        std::string peer = peerOf(from);
        if (!makeRoom(peer)) {
            static const char busy[] =
                "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\n"
                "Content-Length: 44\r\nConnection: close\r\n\r\n{\"error\":\"too many connections; try again\"}";
            ssize_t ignored = ::send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL);
            (void)ignored;
            ::close(fd);
            continue;
        }
        Conn* c = new Conn;
        c->client = fd;
        c->seq = nextSeq++;
        c->peer = peer;
        c->deadline = Clock::now() + std::chrono::seconds(HEAD_DEADLINE_S);
        c->lastWrite = Clock::now();
        bySeq[c->seq] = c;
        waitingHeads.insert(c->seq);
        // Looked up afresh, since makeRoom may have erased the entry it used.
        Peer& p = peers[peer];
        p.count += 1;
        p.waitingHeads.insert(c->seq);
        byFd[fd] = c;
        watch(fd, EPOLLIN | EPOLLRDHUP, true);
    }
}

// Collects first and closes afterwards, because closeConn erases from bySeq and would break the
// walk over it. The else-if chain puts a connection in at most one list, so none is closed twice.
void sweep() {
    auto now = Clock::now();
    std::vector<Conn*> late, stalled;
    for (auto& kv : bySeq) {
        Conn* c = kv.second;
        if (c->lingering) {
            if (now > c->deadline) stalled.push_back(c);
        } else if (c->closeAfterWrite) {
            if (now - c->lastWrite > std::chrono::seconds(5)) stalled.push_back(c);
        } else if (c->inHead ? now > c->deadline : c->bodyLeft > 0 && now > c->deadline) {
            late.push_back(c);
        } else if (pending(c->toClient, c->toClientAt) > 0 &&
                   now - c->lastWrite > std::chrono::seconds(WRITE_STALL_S)) {
            stalled.push_back(c);
        }
    }
    for (Conn* c : late) {
        if (c->inHead) refuse(c, 408, "Request Timeout", "the request head did not arrive in time");
        else closeConn(c);
    }
    for (Conn* c : stalled) closeConn(c);
}

void loop() {
    epoll_event events[256];
    auto lastSweep = Clock::now();
    while (!stopping) {
        // The 250 ms timeout lets sweep run when no descriptor has anything to report.
        int n = epoll_wait(epoll, events, 256, 250);
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            uint32_t e = events[i].events;
            if (fd == listener) {
                acceptAll();
                continue;
            }
            // Its one use is to end the wait; the loop condition then sees stopping.
            if (fd == waker) continue;
            auto it = byFd.find(fd);
            if (it == byFd.end()) continue;  // closed by an earlier event of this round
            Conn* c = it->second;
            if (fd == c->backend) {
                onBackend(c, e);
                continue;
            }
            if (e & (EPOLLERR | EPOLLHUP)) {  // reset, or gone both ways
                closeConn(c);
                continue;
            }
            if (e & EPOLLOUT) {
                writeClient(c);
                // writeClient may have freed c, so the map is asked and not c itself.
                if (byFd.find(fd) == byFd.end()) continue;
            }
            if (e & EPOLLIN) {
                readClient(c);
                if (byFd.find(fd) == byFd.end()) continue;
            }
            // With EPOLLIN set there may be bytes before the hang-up, so it is left for a later
            // round; being level-triggered, it is reported again.
            if ((e & EPOLLRDHUP) && !(e & EPOLLIN)) {
                // The client has sent its last byte: a request not yet whole
                // never will be; a whole one still gets its answer.
                if (c->inHead || c->bodyLeft > 0) {
                    closeConn(c);
                } else {
                    c->clientEnded = true;
                    update(c);
                }
            }
        }
        auto now = Clock::now();
        if (now - lastSweep > std::chrono::milliseconds(250)) {
            sweep();
            lastSweep = now;
        }
    }
    while (!bySeq.empty()) closeConn(bySeq.begin()->second);
}

}  // namespace

// Returns the soft limit now in force, or -1 when it cannot be read. frontStart works out
// connectionLimit from that limit once, so a raise helps the front only when made before it.
long frontRaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return static_cast<long>(limit.rlim_cur);
}

// Returns the port really bound, or -1 with error filled in. Only the first address getaddrinfo
// finds is tried.
int frontStart(const FrontSettings& s, std::string* error) {
    settings = s;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string port = std::to_string(s.port);
    if (getaddrinfo(s.address.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
        *error = "cannot use the address " + s.address;
        return -1;
    }
    listener = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    // Lets a restarted gate bind while old connections of the port are still in TIME_WAIT.
    if (listener >= 0) setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    bool bound =
        listener >= 0 && ::bind(listener, found->ai_addr, found->ai_addrlen) == 0 && ::listen(listener, 1024) == 0;
    freeaddrinfo(found);
    if (!bound) {
        *error = "cannot bind " + s.address + ":" + port + " (" + std::strerror(errno) + ")";
        if (listener >= 0) ::close(listener);
        listener = -1;
        return -1;
    }
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    // With port 0 the system picks a free port, and this is how the caller learns which.
    getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length);
    int boundPort = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(local).sin6_port
                                                      : reinterpret_cast<sockaddr_in&>(local).sin_port);
    // Each connection takes at most two descriptors; the cameras, the store
    // and the rest of the gate keep theirs.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // A limit of 1024 leaves (1024 - 512) / 2 = 256 connections, so a setting of 1000 is cut to
    // 256 while one of 100 stays.
    long room = (static_cast<long>(limit.rlim_cur) - 512) / 2;
    connectionLimit = static_cast<int>(room < s.connections ? (room < 16 ? 16 : room) : s.connections);
    epoll = epoll_create1(EPOLL_CLOEXEC);
    waker = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    watch(listener, EPOLLIN, true);
    watch(waker, EPOLLIN, true);
    stopping = false;
    // Started last: loop uses the descriptors, settings and limit without a lock, so they must be
    // complete by now.
    thread = std::thread(loop);
    return boundPort;
}

// Returns at once when no thread is running, so a second call does no harm.
void frontStop() {
    if (!thread.joinable()) return;
    stopping = true;
    uint64_t one = 1;
    // Ends a running epoll_wait now and not at its timeout. stopping is set before, or loop could
    // wake, see false and wait again.
    ssize_t ignored = ::write(waker, &one, sizeof one);
    (void)ignored;
    // loop closes its connections through epoll on its way out, so the descriptors below may go
    // only after the join.
    thread.join();
    for (int* fd : {&listener, &epoll, &waker}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    peers.clear();
    waitingHeads.clear();
}
