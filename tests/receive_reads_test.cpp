// What one read of a camera's socket may hold: the receive thread reads a
// camera's bytes in large reads but hands them to the reassembly as reads
// of at most 8,303 bytes would have come, with the checks between reads
// kept: a camera refused during one such piece is dropped before the next
// piece is handled.
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "camsim/dialogue.h"
#include "support/harness.h"

using namespace testing_support;
using camsim::Bytes;
using camsim::Camera;
using camsim::Frame;

namespace {

class ReceiveReadsTest : public ServerTest {};

size_t countCommand(const Camera& cam, uint8_t command, size_t from) {
    std::vector<Frame> frames = cam.frames();
    size_t n = 0;
    for (size_t i = from; i < frames.size(); ++i) n += frames[i].command == command ? 1 : 0;
    return n;
}

TEST_F(ReceiveReadsTest, ARefusedCameraIsDroppedAfterThe8303BytesThatRefusedIt) {
    Camera cam;
    ASSERT_TRUE(cam.connect(loopback(2).c_str(), port));
    ASSERT_TRUE(camsim::sayHello(cam, 4));
    Frame request;
    ASSERT_TRUE(cam.waitCommand('V', 3000, &request));
    size_t from = cam.frameCount();

    // One write: the version reply that gets the camera refused, then time
    // requests (each answered when it is handled) well past 8,303 bytes.
    Bytes payload = {0, 0};
    const std::string version = "IPC_Charge_A_3.9";
    payload.insert(payload.end(), version.begin(), version.end());
    payload.push_back(0);
    Bytes stream = camsim::encodeFrame(request.sequence, 'V', request.packetCount, request.packetIndex, payload);
    size_t handled = 0;  // the requests that lie wholly in the first 8,303 bytes
    for (uint32_t i = 0; stream.size() < 3 * 8303; ++i) {
        Bytes f = camsim::encodeFrame(0x200 + i, 'Y', 1, 0, Bytes{0x00, 0x0B, 0x00, 0x01});
        stream.insert(stream.end(), f.begin(), f.end());
        if (stream.size() <= 8303) ++handled;
    }
    ASSERT_GT(handled, 10u);
    ASSERT_TRUE(cam.sendRaw(stream));

    EXPECT_TRUE(cam.waitClosed(3000));
    EXPECT_TRUE(waitForLog("[FATAL](Server): 127.0.0.2相机不支持SDK\n"));
    EXPECT_EQ(countCommand(cam, 'Y', from), handled);
}

}  // namespace
