// Camera events against camsim: every event and every reason a camera goes,
// each with its code and texts; the order against the plate results (an
// admitted event before the camera's first plate, a left event after its
// last); white-list progress at least every 5 %; and nothing after
// SocketClose returns, also when it is called from a callback.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "DURIRera.h"
#include "camsim/camsim.h"
#include "camsim/dialogue.h"
#include "camsim/plate.h"
#include "camsim/whitelist.h"
#include "platform/platform.h"
#include "server/server.h"
#include "support/harness.h"

using namespace testing_support;
using camsim::Bytes;

namespace {

// ---- one timeline of everything the application heard ------------------------

enum { PLATE = 100, WHITELIST_END = 101 };

struct Heard {
    int kind;  // DURIRERA_EVENT_*, PLATE or WHITELIST_END
    std::string camera;
    int code = 0;
    int progress = 0;
    std::string deviceId;
    std::string text;
    bool insideSocketClose = false;
};

std::mutex heardMutex;
std::vector<Heard> heard;
std::atomic<bool> inSocketClose{false};
// Run in the plate callback (set before the camera sends).
std::atomic<bool> closeFromPlate{false};

void hear(Heard h) {
    h.insideSocketClose = inSocketClose.load();
    std::lock_guard<std::mutex> lock(heardMutex);
    heard.push_back(h);
}

void DURIRERA_CALLBACK onEvent(const char* camera, int event, int code, int progress, const char* deviceId,
                               const char* text) {
    hear({event, camera, code, progress, deviceId, text, false});
}

void DURIRERA_CALLBACK onPlate(const char* camera, unsigned char*, int, const char*, int, const char*, int, const char*,
                               int, int, int, int, int) {
    hear({PLATE, camera, 0, 0, "", "", false});
    if (closeFromPlate.exchange(false)) {
        inSocketClose.store(true);
        SocketClose();
        inSocketClose.store(false);
    }
}

void DURIRERA_CALLBACK onWhiteListEnd(const char* camera, int progress, int state) {
    hear({WHITELIST_END, camera, state, progress, "", "", false});
}

std::vector<Heard> heardOf(const std::string& camera) {
    std::lock_guard<std::mutex> lock(heardMutex);
    std::vector<Heard> out;
    for (const Heard& h : heard)
        if (h.camera == camera) out.push_back(h);
    return out;
}

std::vector<Heard> heardAll() {
    std::lock_guard<std::mutex> lock(heardMutex);
    return heard;
}

bool heardKind(const std::string& camera, int kind) {
    for (const Heard& h : heardOf(camera))
        if (h.kind == kind) return true;
    return false;
}

// The kinds heard for a camera, as text ("1 100 3"), for order checks.
std::string kindsOf(const std::string& camera, bool withProgress = false) {
    std::string s;
    for (const Heard& h : heardOf(camera)) {
        if (h.kind == DURIRERA_EVENT_WHITELIST && !withProgress) continue;
        s += (s.empty() ? "" : " ") + std::to_string(h.kind);
    }
    return s;
}

class CameraEventsTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        {
            std::lock_guard<std::mutex> lock(heardMutex);
            heard.clear();
        }
        closeFromPlate.store(false);
        ASSERT_EQ(InitZQCameraEventCallbackFun(onEvent), 0);
        ASSERT_EQ(InitZQRecvImageCallbackFun(onPlate), 0);
        ASSERT_EQ(InitZQQueryWhiteListProgressCallbackFun(onWhiteListEnd), 0);
    }
    void TearDown() override {
        ServerTest::TearDown();
        platFailForTests(PLAT_FAULT_SEND, 0);
        zezavaSetCommunicateWay(1);
    }
};

Bytes plateBytes(uint32_t sequence) {
    camsim::Camera unused;
    camsim::PlateTransfer t(unused, sequence, camsim::makePicture(2500, {1, 2, 3, 4}));
    return t.encodeAll(camsim::longHeadPayload(camsim::PlateHead{}, 2500));
}

// Greets the camera up to the server's 'V' request; the request in *request.
bool greetToVersionRequest(camsim::Camera& cam, uint16_t port, const char* ip, camsim::Frame* request) {
    if (!cam.connect(ip, port)) return false;
    size_t from = cam.frameCount();
    return camsim::sayHello(cam, 4) && cam.waitCommand('V', 3000, request, from);
}

// ---- admitted -----------------------------------------------------------------

// The version reply and a plate in one write: the plate is heard after the
// admitted event, which names the camera as the mode does and carries its
// ID and firmware; a plate and the close in one write: the left event
// comes after the plate.
TEST_F(CameraEventsTest, AdmittedBeforeTheFirstPlateAndLeftAfterTheLast) {
    const struct {
        int way;
        const char* ip;
        const char* id;
        const char* name;
    } cases[] = {
        {DURIRERA_WAY_IP, "127.0.0.2", "GATE1", "127.0.0.2"},
        {DURIRERA_WAY_IP, "127.0.0.3", nullptr, "127.0.0.3"},
        {DURIRERA_WAY_DEVICE_ID, "127.0.0.4", "GATE4", "GATE4"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(zezavaSetCommunicateWay(c.way), 0);
        camsim::Camera cam;
        camsim::Frame request;
        ASSERT_TRUE(greetToVersionRequest(cam, port, c.ip, &request)) << c.ip;
        if (c.id != nullptr) {
            ASSERT_TRUE(camsim::sendDeviceId(cam, c.id));
            ASSERT_TRUE(camsim::heartbeatBarrier(cam));
        }
        Bytes bytes = camsim::encodeFrame(
            request.sequence, 'V', 1, 0,
            Bytes{0, 0, 'I', 'P', 'C', '_', 'C', 'h', 'a', 'r', 'g', 'e', '_', 'A', '_', '4', '.', '0', 0});
        Bytes plate = plateBytes(1700000001u);
        bytes.insert(bytes.end(), plate.begin(), plate.end());
        ASSERT_TRUE(cam.sendRaw(bytes));
        ASSERT_TRUE(waitUntil([&] { return heardKind(c.name, PLATE); }, 5000)) << c.ip;
        Bytes last = plateBytes(1700000002u);
        ASSERT_TRUE(cam.sendRaw(last));
        cam.close();
        ASSERT_TRUE(waitUntil([&] { return heardKind(c.name, DURIRERA_EVENT_LEFT); }, 5000)) << c.ip;
        EXPECT_EQ(kindsOf(c.name), "1 100 100 3") << c.ip;
        std::vector<Heard> h = heardOf(c.name);
        EXPECT_EQ(h.front().code, 0);
        EXPECT_EQ(h.front().progress, 0);
        EXPECT_EQ(h.front().deviceId, c.id != nullptr ? c.id : "") << c.ip;
        EXPECT_EQ(h.front().text, "IPC_Charge_A_4.0");
        EXPECT_EQ(h.back().code, DURIRERA_LEFT_CLOSED);
        EXPECT_EQ(h.back().text, c.ip) << "a left event names the camera's IP text";
    }
}

// A heartbeat and the version reply in one read: the heartbeat's answer
// leaves before the admitted event's callback runs, however long that takes
// (no answer waits for a callback on the receive thread).
std::atomic<bool> holdAdmitted{false};
std::atomic<bool> inAdmitted{false};
void DURIRERA_CALLBACK onHeldAdmitted(const char* camera, int event, int code, int progress, const char* deviceId,
                                      const char* text) {
    if (event == DURIRERA_EVENT_ADMITTED) {
        inAdmitted.store(true);
        while (holdAdmitted.load()) platSleepMs(2);
    }
    onEvent(camera, event, code, progress, deviceId, text);
}

TEST_F(CameraEventsTest, AnswersOfTheReadLeaveBeforeTheAdmittedEvent) {
    ASSERT_EQ(InitZQCameraEventCallbackFun(onHeldAdmitted), 0);
    inAdmitted.store(false);
    holdAdmitted.store(true);
    struct Release {
        ~Release() { holdAdmitted.store(false); }
    } release;
    camsim::Camera cam;
    camsim::Frame request;
    ASSERT_TRUE(greetToVersionRequest(cam, port, "127.0.0.2", &request));
    const uint32_t heartbeat = 7777;
    Bytes bytes = camsim::encodeFrame(heartbeat, 'F', 1, 0, Bytes());
    Bytes reply = camsim::encodeFrame(
        request.sequence, 'V', 1, 0,
        Bytes{0, 0, 'I', 'P', 'C', '_', 'C', 'h', 'a', 'r', 'g', 'e', '_', 'A', '_', '4', '.', '0', 0});
    bytes.insert(bytes.end(), reply.begin(), reply.end());
    ASSERT_TRUE(cam.sendRaw(bytes));
    ASSERT_TRUE(waitUntil([] { return inAdmitted.load(); }, 3000));
    EXPECT_TRUE(cam.waitFor([&](const camsim::Frame& f) { return f.command == 'F' && f.sequence == heartbeat; }, 2000))
        << "the heartbeat's answer waited for the admitted event's callback";
    holdAdmitted.store(false);
    EXPECT_TRUE(waitUntil([] { return heardKind("127.0.0.2", DURIRERA_EVENT_ADMITTED); }, 3000));
}

// ---- refused ------------------------------------------------------------------

TEST_F(CameraEventsTest, RefusalsCarryTheirReasonAndNoLeftFollows) {
    // An admitted GATE1 for the duplicate cases.
    camsim::Camera holder;
    ASSERT_TRUE(camsim::admit(holder, port, "127.0.0.2", "IPC_Charge_A_4.0", "GATE1"));
    const struct {
        const char* what;
        int way;
        const char* ip;
        const char* version;
        const char* id;
        bool outsideTheLink;
        int code;
        const char* deviceId;
        const char* text;
    } cases[] = {
        {"firmware too old", DURIRERA_WAY_IP, "127.0.0.5", "IPC_Charge_A_3.9", nullptr, false, DURIRERA_REFUSED_VERSION,
         "", "IPC_Charge_A_3.9"},
        {"other form of version", DURIRERA_WAY_IP, "127.0.0.6", "XYZ", "CAM6", false, DURIRERA_REFUSED_VERSION, "CAM6",
         "XYZ"},
        {"device ID held", DURIRERA_WAY_DEVICE_ID, "127.0.0.7", "IPC_Charge_A_4.0", "GATE1", false,
         DURIRERA_REFUSED_DUPLICATE, "GATE1", "GATE1"},
        {"not in the link", DURIRERA_WAY_IP, "127.0.0.8", "IPC_Charge_A_4.0", nullptr, true,
         DURIRERA_REFUSED_NOT_IN_LINK, "", ""},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(zezavaSetCommunicateWay(c.way), 0);
        camsim::Camera cam;
        if (c.outsideTheLink) {
            ASSERT_TRUE(cam.connect(c.ip, port));
            ASSERT_TRUE(camsim::sendCapabilityReport(cam, 2, 2));
            ASSERT_TRUE(camsim::heartbeatBarrier(cam));
            ASSERT_TRUE(camsim::sayHello(cam, 4));
            ASSERT_TRUE(waitUntil([&] { return heardKind(c.ip, DURIRERA_EVENT_REFUSED); }, 3000)) << c.what;
            EXPECT_FALSE(camsim::heartbeatBarrier(cam)) << c.what << ": a refused camera is dropped at its next data";
        } else {
            EXPECT_FALSE(camsim::admit(cam, port, c.ip, c.version, c.id)) << c.what;
        }
        EXPECT_TRUE(cam.waitClosed(3000)) << c.what;
        // A refused camera is named by its IP text: its ID may be another's.
        ASSERT_TRUE(waitUntil([&] { return heardKind(c.ip, DURIRERA_EVENT_REFUSED); }, 3000)) << c.what;
        EXPECT_EQ(kindsOf(c.ip), "2") << c.what;
        std::vector<Heard> h = heardOf(c.ip);
        EXPECT_EQ(h[0].code, c.code) << c.what;
        EXPECT_EQ(h[0].deviceId, c.deviceId) << c.what;
        EXPECT_EQ(h[0].text, c.text) << c.what;
    }
    EXPECT_EQ(kindsOf("127.0.0.2"), "1") << "the camera holding the ID heard nothing more";
}

// The accept thread's refusals reach the application on the library's
// delivering thread like the others.
TEST_F(CameraEventsTest, AcceptRefusalsDuplicateAddressAndFullTable) {
    camsim::Camera first, second;
    ASSERT_TRUE(first.connect("127.0.0.2", port));
    ASSERT_TRUE(countIs(1));
    ASSERT_TRUE(second.connect("127.0.0.2", port));
    EXPECT_TRUE(second.waitClosed(3000));
    ASSERT_TRUE(waitUntil([&] { return heardKind("127.0.0.2", DURIRERA_EVENT_REFUSED); }, 3000));
    std::vector<Heard> h = heardOf("127.0.0.2");
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].code, DURIRERA_REFUSED_DUPLICATE);
    EXPECT_EQ(h[0].text, "127.0.0.2");
    first.close();
    ASSERT_TRUE(countIs(0));

    std::vector<std::unique_ptr<camsim::Camera>> cams;
    for (int i = 0; i < 200; ++i) {
        cams.emplace_back(new camsim::Camera);
        char ip[16];
        std::snprintf(ip, sizeof ip, "127.0.%d.%d", 1 + i / 250, 2 + i % 250);
        ASSERT_TRUE(cams.back()->connect(ip, port)) << ip;
    }
    ASSERT_TRUE(countIs(200));
    camsim::Camera extra;
    ASSERT_TRUE(extra.connect("127.0.9.9", port));
    EXPECT_TRUE(extra.waitClosed(3000));
    ASSERT_TRUE(waitUntil([&] { return heardKind("127.0.9.9", DURIRERA_EVENT_REFUSED); }, 3000));
    h = heardOf("127.0.9.9");
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].code, DURIRERA_REFUSED_TABLE_FULL);
    EXPECT_EQ(h[0].text, "");
}

// ---- left -----------------------------------------------------------------------

enum Leaving { BY_CLOSE, BY_SILENCE, BY_FULL_QUEUE, BY_SEND_FAILURE, BY_LATER_REFUSAL, BY_SOCKET_CLOSE };

// Makes the admitted camera go in the given way.
void makeItGo(camsim::Camera& cam, const std::string& ip, Leaving how) {
    switch (how) {
    case BY_CLOSE: cam.close(); break;
    case BY_SILENCE: serverSetTimingForTests(50, 300); break;  // it sends nothing more
    case BY_FULL_QUEUE: {
        cam.stopReading(4096);
        // Until a text finds the queue full (it still returns 0) and the
        // camera is gone (-2).
        const std::string text = std::string(1000, 'B') + ";";
        for (int i = 0; i < 100000 && zezavaLedShow_ZF1(ip.c_str(), text.c_str()) == 0; ++i) {}
        break;
    }
    case BY_SEND_FAILURE:
        platFailNthForTests(PLAT_FAULT_SEND, 1);  // camsim sends nothing meanwhile
        EXPECT_EQ(zezavaOpen(ip.c_str()), 0) << "a failed send is not the command's result";
        break;
    case BY_LATER_REFUSAL:
        EXPECT_TRUE(camsim::sendVersionReply(cam, "IPC_Charge_A_3.9"));
        EXPECT_TRUE(waitUntil([&] { return heardKind(ip, DURIRERA_EVENT_REFUSED); }, 3000));
        EXPECT_FALSE(camsim::heartbeatBarrier(cam));  // its next data drops it
        break;
    case BY_SOCKET_CLOSE:
        inSocketClose.store(true);
        SocketClose();
        inSocketClose.store(false);
        break;
    }
}

TEST_F(CameraEventsTest, EachWayOfLeavingHasItsCode) {
    const struct {
        const char* what;
        Leaving how;
        int code;
    } cases[] = {
        {"closed by the camera", BY_CLOSE, DURIRERA_LEFT_CLOSED},
        {"silent", BY_SILENCE, DURIRERA_LEFT_SILENT},
        {"output queue full", BY_FULL_QUEUE, DURIRERA_LEFT_QUEUE_FULL},
        {"send failed", BY_SEND_FAILURE, DURIRERA_LEFT_SEND_FAILED},
        {"refused after its admission", BY_LATER_REFUSAL, DURIRERA_LEFT_PROTOCOL},
        {"SocketClose", BY_SOCKET_CLOSE, DURIRERA_LEFT_SOCKET_CLOSE},
    };
    int n = 10;
    for (const auto& c : cases) {
        const std::string ip = loopback(n++);
        serverSetTimingForTests(50, 30000);
        camsim::Camera cam;
        ASSERT_TRUE(camsim::admit(cam, port, ip.c_str())) << c.what;
        makeItGo(cam, ip, c.how);
        ASSERT_TRUE(waitUntil([&] { return heardKind(ip, DURIRERA_EVENT_LEFT); }, 10000)) << c.what;
        ASSERT_TRUE(waitUntil([&] { return !inTable(ip); }, 3000)) << c.what;
        std::vector<Heard> h = heardOf(ip);
        EXPECT_EQ(kindsOf(ip), c.how == BY_LATER_REFUSAL ? "1 2 3" : "1 3") << c.what;
        EXPECT_EQ(h.back().code, c.code) << c.what;
        EXPECT_EQ(h.back().text, ip) << c.what;
        if (c.how == BY_SOCKET_CLOSE) {
            EXPECT_TRUE(h.back().insideSocketClose) << "the left event came before SocketClose returned";
            size_t count = heardAll().size();
            platSleepMs(300);
            EXPECT_EQ(heardAll().size(), count) << "an event after SocketClose returned";
        }
    }
}

// SocketClose called from a plate callback: every admitted camera's left
// event is delivered before it returns, nothing after it (neither events
// nor the plate that followed in the same read).
TEST_F(CameraEventsTest, SocketCloseFromACallbackEndsTheEvents) {
    camsim::Camera a, b;
    ASSERT_TRUE(camsim::admit(a, port, "127.0.0.2"));
    ASSERT_TRUE(camsim::admit(b, port, "127.0.0.3"));
    closeFromPlate.store(true);
    Bytes two = plateBytes(1700000010u);
    Bytes more = plateBytes(1700000011u);
    two.insert(two.end(), more.begin(), more.end());
    ASSERT_TRUE(a.sendRaw(two));
    ASSERT_TRUE(waitUntil([&] { return heardKind("127.0.0.3", DURIRERA_EVENT_LEFT); }, 5000));
    platSleepMs(300);
    std::vector<Heard> all = heardAll();
    ASSERT_FALSE(all.empty());
    // The last things heard: the two left events, inside SocketClose.
    int lefts = 0;
    for (const Heard& h : all) {
        if (h.kind != DURIRERA_EVENT_LEFT) continue;
        ++lefts;
        EXPECT_EQ(h.code, DURIRERA_LEFT_SOCKET_CLOSE) << h.camera;
        EXPECT_TRUE(h.insideSocketClose) << h.camera;
    }
    EXPECT_EQ(lefts, 2);
    EXPECT_EQ(all.back().kind, DURIRERA_EVENT_LEFT);
    EXPECT_EQ(kindsOf("127.0.0.2"), "1 100 3") << "no plate after the camera's left event";
    // A later start delivers again.
    SocketClose();
    ASSERT_EQ(SocketInit(port), 0);
    camsim::Camera c;
    ASSERT_TRUE(camsim::admit(c, port, "127.0.0.4"));
    EXPECT_TRUE(waitUntil([&] { return heardKind("127.0.0.4", DURIRERA_EVENT_ADMITTED); }, 3000));
}

// A null callback stops the calls.
TEST_F(CameraEventsTest, NullCallbackStopsTheCalls) {
    ASSERT_EQ(InitZQCameraEventCallbackFun(nullptr), 0);
    camsim::Camera cam;
    ASSERT_TRUE(camsim::admit(cam, port, "127.0.0.2"));
    cam.close();
    ASSERT_TRUE(countIs(0));
    EXPECT_TRUE(heardAll().empty());
}

// ---- white-list progress ----------------------------------------------------------

// Progress at least every 5 % of the file (every packet that crosses a
// step), then the end with the white-list callback; a camera dropped
// mid-transfer hears the failed end before its left event.
TEST_F(CameraEventsTest, WhiteListProgressAtLeastEveryFivePercent) {
    const struct {
        const char* what;
        size_t bytes;
        int silentAt;  // the camera stops answering at this packet (0: never)
        int endState;
    } cases[] = {
        {"60 packets", 60 * 1000, 0, DURIRERA_WHITELIST_COMPLETE},
        {"3 packets", 2500, 0, DURIRERA_WHITELIST_COMPLETE},
        {"dropped at packet 30", 60 * 1000, 30, DURIRERA_WHITELIST_FAILED},
    };
    int n = 20;
    for (const auto& c : cases) {
        const std::string ip = loopback(n++);
        camsim::Camera cam;
        ASSERT_TRUE(camsim::admit(cam, port, ip.c_str())) << c.what;
        auto receiver = camsim::WhiteListReceiver::install(cam);
        const std::string list = folder + "/list-" + std::to_string(n) + ".txt";
        writeFile(list, std::string(c.bytes, 'x'));
        if (c.silentAt > 0) {
            ASSERT_TRUE(receiver->goSilentAt(cam, c.silentAt, [&] {
                return zezavaImportWhiteList(ip.c_str(), list.c_str()) == 0;
            })) << c.what;
            cam.close();
        } else {
            ASSERT_EQ(zezavaImportWhiteList(ip.c_str(), list.c_str()), 0) << c.what;
        }
        ASSERT_TRUE(waitUntil([&] { return heardKind(ip, WHITELIST_END); }, 10000)) << c.what;
        if (c.silentAt > 0) {
            ASSERT_TRUE(waitUntil([&] { return heardKind(ip, DURIRERA_EVENT_LEFT); }, 5000));
        }
        int last = 0, steps = 0, ends = 0;
        for (const Heard& h : heardOf(ip)) {
            if (h.kind != DURIRERA_EVENT_WHITELIST) continue;
            if (h.code == DURIRERA_WHITELIST_SENDING) {
                EXPECT_GE(h.progress, last) << c.what;
                EXPECT_LE(h.progress - last, c.bytes > 20000 ? 5 : 100) << c.what;
                last = h.progress;
                ++steps;
            } else {
                EXPECT_EQ(h.code, c.endState) << c.what;
                ++ends;
            }
        }
        EXPECT_EQ(ends, 1) << c.what;
        EXPECT_GE(steps, c.bytes > 20000 ? (c.silentAt > 0 ? 9 : 19) : 2) << c.what;
        std::string order = kindsOf(ip, true);
        // The end event, then the white-list callback; a drop's left last.
        std::string tail = std::string("4 ") + std::to_string(WHITELIST_END) + (c.silentAt > 0 ? " 3" : "");
        EXPECT_EQ(order.substr(order.size() - tail.size()), tail) << c.what << ": " << order;
    }
}

}  // namespace
