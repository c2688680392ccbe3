// The simulated camera's greeting and requests.
#include "camsim/dialogue.h"

#include <cstring>

#include <atomic>
#include <chrono>

namespace camsim {

namespace {

// Far above the library's own numbers (which count from 1), so a test that
// tells them apart never sees one of each kind coincide.
std::atomic<uint32_t> cameraSequence{0x40000000};

uint32_t orNext(uint32_t sequence) { return sequence != 0 ? sequence : nextCameraSequence(); }

Bytes versionPayload(const std::string& text, bool withNul) {
    // Two bytes that the library does not read, the text, and its NUL.
    Bytes payload(2 + text.size() + (withNul ? 1 : 0), 0);
    if (!text.empty()) std::memcpy(payload.data() + 2, text.data(), text.size());
    return payload;
}

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits for a frame from `from` on that satisfies pred, giving up early
// when the server closes the connection.
bool waitOrClosed(Camera& cam, const std::function<bool(const Frame&)>& pred, int timeoutMs, size_t from,
                  Frame* out = nullptr) {
    int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        if (cam.waitFor(pred, 20, out, from)) return true;
        if (!cam.connected() || nowMs() > deadline) return false;
    }
}

}  // namespace

uint32_t nextCameraSequence() {
    uint32_t v = cameraSequence.fetch_add(1) + 1;
    return v != 0 ? v : cameraSequence.fetch_add(1) + 1;
}

bool sayHello(Camera& cam, size_t payloadLength, uint32_t sequence) {
    return cam.sendFrame(orNext(sequence), 'C', 1, 0, Bytes(payloadLength, 0));
}

bool sendDeviceId(Camera& cam, const std::string& id, bool withNul, uint32_t sequence) {
    Bytes payload(id.begin(), id.end());
    if (withNul) payload.push_back(0);
    return cam.sendFrame(orNext(sequence), 'D', 1, 0, payload);
}

bool sendVersionReply(Camera& cam, const std::string& text, bool withNul, uint32_t sequence) {
    return cam.sendFrame(orNext(sequence), 'V', 1, 0, versionPayload(text, withNul));
}

void answerVersionRequests(Camera& cam) {
    std::string text = cam.versionText;
    cam.addResponder([text](Camera& c, const Frame& f) {
        if (f.command == 'V') c.sendFrame(f.sequence, 'V', f.packetCount, f.packetIndex, versionPayload(text, true));
    });
}

bool heartbeatBarrier(Camera& cam, int timeoutMs) {
    size_t from = cam.frameCount();
    uint32_t sequence = nextCameraSequence();
    if (!cam.sendHeartbeat(sequence)) return false;
    return waitOrClosed(
        cam, [sequence](const Frame& f) { return f.command == 'F' && f.sequence == sequence; }, timeoutMs, from);
}

bool admit(Camera& cam, uint16_t port, const char* localIp, const char* version, const char* deviceId, int timeoutMs) {
    cam.versionText = version != nullptr ? version : "";
    cam.deviceId = deviceId != nullptr ? deviceId : "";
    if (!cam.connect(localIp, port)) return false;
    size_t from = cam.frameCount();
    if (!sayHello(cam, 4)) return false;
    Frame request;
    if (!waitOrClosed(
            cam, [](const Frame& f) { return f.command == 'V'; }, timeoutMs, from, &request))
        return false;
    // The ID goes first and is settled by a barrier of its own: a refusal
    // of the ID must be final before the version reply could admit again.
    if (deviceId != nullptr) {
        if (!sendDeviceId(cam, cam.deviceId)) return false;
        if (!heartbeatBarrier(cam, timeoutMs)) return false;
    }
    if (!cam.sendFrame(request.sequence, 'V', request.packetCount, request.packetIndex,
                       versionPayload(cam.versionText, true)))
        return false;
    // The first barrier proves the reply was handled (a heartbeat read with
    // it is still answered); the second is read on its own, so a refused
    // camera is dropped instead of answered.
    return heartbeatBarrier(cam, timeoutMs) && heartbeatBarrier(cam, timeoutMs);
}

bool sendRequest(Camera& cam, uint8_t command, uint16_t function, uint16_t sub, const Bytes& rest, uint32_t sequence,
                 uint16_t packetCount, uint16_t packetIndex) {
    Bytes payload;
    putU16(payload, function);
    putU16(payload, sub);
    payload.insert(payload.end(), rest.begin(), rest.end());
    return cam.sendFrame(orNext(sequence), command, packetCount, packetIndex, payload);
}

bool sendCapabilityReport(Camera& cam, uint16_t word1, uint16_t word2, uint32_t sequence) {
    Bytes rest;
    putU16(rest, word1);
    putU16(rest, word2);
    return sendRequest(cam, 'Y', 13, 0, rest, sequence);
}

bool sendTimeRequestY(Camera& cam, uint32_t sequence) { return sendRequest(cam, 'Y', 11, 1, Bytes(), sequence); }

bool sendTimeRequestZ(Camera& cam, uint8_t echoByte, uint32_t sequence) {
    return sendRequest(cam, 'Z', 15, 2, Bytes{echoByte}, sequence);
}

bool sendNotice(Camera& cam, uint8_t command, uint16_t function, uint16_t sub, uint32_t sequence) {
    return sendRequest(cam, command, function, sub, Bytes(), sequence);
}

bool sendStateReport(Camera& cam, const StateEntries& entries, uint32_t sequence) {
    Bytes entryBytes;
    for (const auto& e : entries) {
        entryBytes.push_back(e.first);
        entryBytes.push_back(e.second);
    }
    return sendStateReportRaw(cam, static_cast<uint8_t>(entryBytes.size()), entryBytes, sequence);
}

bool sendStateReportRaw(Camera& cam, uint8_t listLength, const Bytes& entryBytes, uint32_t sequence) {
    Bytes rest(1 + entryBytes.size(), 0);
    rest[0] = listLength;
    if (!entryBytes.empty()) std::memcpy(rest.data() + 1, entryBytes.data(), entryBytes.size());
    return sendRequest(cam, 'Y', 10, 4, rest, sequence);
}

}  // namespace camsim
