// zezavaEnableConsoleOutput: with the console off, the process's standard
// output receives no byte from the library during a run with an admission,
// a refusal, plates, a white-list upload, notices, a disconnect and the
// stop; with it on (the default) the same run writes the library's lines.
// Standard output is captured in a file for the run (descriptor 1 itself,
// so nothing that writes to it escapes).
#include <cstdio>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <io.h>
static int duplicateFd(int fd) { return _dup(fd); }
static int replaceFd(int from, int to) { return _dup2(from, to); }
static int closeFd(int fd) { return _close(fd); }
#else
#include <unistd.h>
static int duplicateFd(int fd) { return dup(fd); }
static int replaceFd(int from, int to) { return dup2(from, to); }
static int closeFd(int fd) { return close(fd); }
#endif

#include "DURIRera.h"
#include "camsim/camsim.h"
#include "camsim/dialogue.h"
#include "camsim/plate.h"
#include "camsim/whitelist.h"
#include "support/harness.h"

using namespace testing_support;

namespace {

// Standard output goes to a file from construction to finish().
class CapturedStdout {
  public:
    explicit CapturedStdout(const std::string& path) : path_(path) {
        std::fflush(stdout);
        saved_ = duplicateFd(1);
        file_ = std::fopen(path.c_str(), "wb");
        if (saved_ >= 0 && file_ != nullptr) replaceFd(fileno(file_), 1);
    }
    // What reached standard output meanwhile.
    std::string finish() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            replaceFd(saved_, 1);
            closeFd(saved_);
            saved_ = -1;
        }
        if (file_ != nullptr) std::fclose(file_);
        file_ = nullptr;
        return readFile(path_);
    }
    ~CapturedStdout() { finish(); }
    bool ok() const { return saved_ >= 0 && file_ != nullptr; }

  private:
    std::string path_;
    int saved_ = -1;
    FILE* file_ = nullptr;
};

void DURIRERA_CALLBACK ignorePlate(const char*, unsigned char*, int, const char*, int, const char*, int, const char*,
                                   int, int, int, int, int) {}
void DURIRERA_CALLBACK ignoreWhiteList(const char*, int, int) {}

class ConsoleOutputTest : public ServerTest {};

// The run: everything that prints a console line. No assertion may print
// while standard output is captured, so it returns what went wrong.
std::string runEverythingThatPrints(uint16_t port, const std::string& folder) {
    InitZQRecvImageCallbackFun(ignorePlate);
    InitZQQueryWhiteListProgressCallbackFun(ignoreWhiteList);
    camsim::Camera cam, old;
    if (!camsim::admit(cam, port, "127.0.0.2")) return "no admission";
    if (camsim::admit(old, port, "127.0.0.3", "IPC_Charge_A_3.9")) return "an old firmware was admitted";
    auto receiver = camsim::WhiteListReceiver::install(cam);
    for (uint32_t k = 0; k < 3; ++k) {
        camsim::PlateTransfer t(cam, 1700000100u + k, camsim::makePicture(3000, {1, 2, 3, 4}));
        if (!t.sendWhole(camsim::PlateHead{}, 5000)) return "a plate was not delivered";
    }
    const std::string list = folder + "/quiet.txt";
    writeFile(list, std::string(5000, 'x'));
    if (zezavaImportWhiteList("127.0.0.2", list.c_str()) != 0 || !receiver->waitComplete(1, 5000))
        return "the upload did not complete";
    if (!camsim::sendNotice(cam, 'Y', 6, 1) || !camsim::heartbeatBarrier(cam)) return "no notice";
    InitZQQueryDeviceStateCallbackFun(nullptr);
    zezavaQueryStatus("127.0.0.2");  // "no init QuerySignalAndStateCallback !" when none is registered
    cam.close();
    if (!countIs(0)) return "the camera was not dropped";
    SocketClose();
    return "";
}

TEST_F(ConsoleOutputTest, OffMeansNoByteOnStandardOutput) {
    const struct {
        int on;
        bool bytesExpected;
    } cases[] = {{0, false}, {1, true}};
    for (const auto& c : cases) {
        if (c.on == 1) {
            ASSERT_EQ(SocketInit(port), 0);
        }
        ASSERT_EQ(zezavaEnableConsoleOutput(c.on), 0);
        clearConsole();
        std::string problem, out;
        {
            CapturedStdout captured(folder + "/stdout-" + std::to_string(c.on));
            ASSERT_TRUE(captured.ok());
            problem = runEverythingThatPrints(port, folder);
            out = captured.finish();
        }
        EXPECT_EQ(problem, "") << c.on;
        // The library made its lines either way (the test tap sees them).
        EXPECT_TRUE(consoleContains("127.0.0.2 connected in ")) << c.on;
        EXPECT_TRUE(consoleContains("127.0.0.2 cilent disconnect in ")) << c.on;
        EXPECT_TRUE(consoleContains("selectClient thread end!\n")) << c.on;
        if (c.bytesExpected) {
            EXPECT_NE(out.find("127.0.0.2 connected in "), std::string::npos);
            EXPECT_NE(out.find("cilent disconnect in "), std::string::npos);
            EXPECT_NE(out.find("Y-0006-0001\n"), std::string::npos);
        } else {
            EXPECT_EQ(out.size(), 0u) << "standard output received: " << out;
        }
    }
}

TEST(ConsoleSwitch, OnlyZeroAndOneAreTaken) {
    const struct {
        int value;
        int result;
    } cases[] = {{0, 0}, {1, 0}, {2, -1}, {-1, -1}};
    for (const auto& c : cases) EXPECT_EQ(zezavaEnableConsoleOutput(c.value), c.result) << c.value;
}

}  // namespace
