// The server spine: start, stop, the client table and the accept loop.
#include <cstring>

#include "camsim/camsim.h"
#include "server/client_table.h"
#include "support/harness.h"

using namespace testing_support;

namespace {

class AcceptTest : public ServerTest {};

TEST_F(AcceptTest, CameraTakesASlot) {
    camsim::Camera cam;
    ASSERT_TRUE(cam.connect(loopback(2).c_str(), port));
    EXPECT_TRUE(waitUntil([] { return connectedCount.load() == 1; }, 2000));
    EXPECT_STREQ(clientTable[0].ipText, "127.0.0.2");
}

}  // namespace
