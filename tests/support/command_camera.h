// Tests of the device commands: a server with one simulated camera that is
// admitted and answers commands, and helpers that read back what it got.
#ifndef DURIRERA_TEST_COMMAND_CAMERA_H
#define DURIRERA_TEST_COMMAND_CAMERA_H

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "camsim/commands.h"
#include "camsim/dialogue.h"
#include "table/client_table.h"
#include "support/harness.h"

namespace command_testing {

// Overwrites the version text the handshake stored (texts no gate admits).
inline void setVersionText(const std::string& ip, const char* version) {
    platMutexLock(&tableLock);
    for (int i = 0; i < connectedCount.load(); ++i)
        if (ip == clientTable[i].identity.ipText) {
            std::memset(clientTable[i].identity.versionText, 0, sizeof clientTable[i].identity.versionText);
            std::snprintf(clientTable[i].identity.versionText, sizeof clientTable[i].identity.versionText, "%s",
                          version);
        }
    platMutexUnlock(&tableLock);
}

inline camsim::Bytes bytesOf(const std::string& text) { return camsim::Bytes(text.begin(), text.end()); }

// A running server with one camera from 127.0.0.2, admitted through the
// greeting, that answers commands. The log is at threshold 7.
class CommandTest : public testing_support::ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (HasFatalFailure()) return;
        camsim::addCommandResponder(camera);
        ASSERT_TRUE(camsim::admit(camera, port, key.c_str()));
        camera.clearFrames();  // the greeting's frames
    }
    void TearDown() override {
        camera.close();
        ServerTest::TearDown();
    }

    // The first frame received after `from` frames, within 3 s.
    bool frameAfter(size_t from, camsim::Frame* out) {
        return camera.waitFor([](const camsim::Frame&) { return true; }, 3000, out, from);
    }
    // How often text occurs in today's log.
    size_t countInLog(const std::string& text) const {
        std::string all = logText();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

    std::string key = "127.0.0.2";
    camsim::Camera camera;
};

}  // namespace command_testing

#endif
