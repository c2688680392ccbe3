// The named result codes of the header are the numbers the exports return,
// and the version macros name the version the library reports.
#include <cstdio>
#include <functional>
#include <string>

#include "DURIRera.h"
#include "support/command_camera.h"

using namespace command_testing;
using testing_support::writeFile;

namespace {

// An empty body is enough, because the cases only check return codes. What counts is that a
// non-null function is registered: CaptureImage gives DURIRERA_E_NO_IMAGE_CALLBACK before that and
// DURIRERA_OK after it.
void DURIRERA_CALLBACK ignorePlate(const char*, unsigned char*, int, const char*, int, const char*, int, const char*,
                                   int, int, int, int, int) {}
// Registered only after the status query that expects DURIRERA_E_NO_STATE_CALLBACK; no later case
// queries the status again.
void DURIRERA_CALLBACK ignoreState(const char*, Type0Flags*, Type1Flags*) {}

// Adds nothing to CommandTest and only gives the test a suite name of its own; key, port and
// folder are inherited.
class ResultConstantsTest : public CommandTest {};

// Each case brings about one condition on an admitted camera; the export
// must answer with the constant the header names for it. Callbacks cannot be
// unregistered, so the cases that need them missing come first.
TEST_F(ResultConstantsTest, EachConditionGivesItsNamedCode) {
    // The three files are told apart by what must be wrong with each: this one is not empty, so
    // the refusal expected is for its type, not its size.
    writeFile("list.dat", "x");
    // Only the begin date is impossible (month 13). The heading and the other two dates are well
    // formed, so the row code can come from nothing else.
    writeFile("faulty.csv", "userId,begin,end,changeTime\n1,2026-13-01 0:00,2026-1-2 0:00,2026-1-1 0:00\n");
    // Zero bytes under a .txt name must give the size code, not the type code.
    writeFile("empty.txt", "");
    const char* k = key.c_str();
    // Building the table calls no export; each lambda runs later, in the loop. Most refusals spoil
    // one argument and keep the others acceptable: the voice rows pass 5, 5, 5, 0, 0 with one
    // value changed, such as tone 11.
    const struct {
        const char* what;
        std::function<int()> call;
        int expected;
    } cases[] = {
        {"capture without callback", [&] { return CaptureImage(k); }, DURIRERA_E_NO_IMAGE_CALLBACK},
        {"status without callback", [&] { return zezavaQueryStatus(k); }, DURIRERA_E_NO_STATE_CALLBACK},
        {"register plate callback", [&] { return InitZQRecvImageCallbackFun(ignorePlate); }, DURIRERA_OK},
        {"register state callback", [&] { return InitZQQueryDeviceStateCallbackFun(ignoreState); }, DURIRERA_OK},
        {"null callback", [&] { return InitZQRecvImageCallbackFun(nullptr); }, DURIRERA_E_ARGUMENT},
        {"capture", [&] { return CaptureImage(k); }, DURIRERA_OK},
        {"unknown camera", [&] { return zezavaOpen("127.0.0.9"); }, DURIRERA_E_NO_CAMERA},
        {"bad key", [&] { return zezavaOpen("CAM1"); }, DURIRERA_E_ARGUMENT},
        {"ALL under IP addressing", [&] { return CaptureImage("ALL"); }, DURIRERA_E_ARGUMENT},
        {"mode 3", [&] { return zezavaSetCommunicateWay(3); }, DURIRERA_E_ARGUMENT},
        {"Z3 colour", [&] { return zezavaLedShow_Z3(k, 3, 1, 1); }, DURIRERA_E_LED_COLOUR},
        {"Z3 mode", [&] { return zezavaLedShow_Z3(k, 0, 3, 1); }, DURIRERA_E_LED_MODE},
        {"Z3 message", [&] { return zezavaLedShow_Z3(k, 0, 1, 7); }, DURIRERA_E_LED_VALUE},
        {"Z3 number", [&] { return zezavaLedShow_Z3(k, 0, 2, 10000); }, DURIRERA_E_LED_VALUE},
        {"ZF1 without ;", [&] { return zezavaLedShow_ZF1(k, "abc"); }, DURIRERA_E_LED_NO_END},
        {"voice speed", [&] { return zqVoiceSetting(k, 0, 5, 5, 0, 0); }, DURIRERA_E_VOICE_SPEED},
        {"voice tone", [&] { return zqVoiceSetting(k, 5, 11, 5, 0, 0); }, DURIRERA_E_VOICE_TONE},
        {"voice volume", [&] { return zqVoiceSetting(k, 5, 5, 11, 0, 0); }, DURIRERA_E_VOICE_VOLUME},
        {"voice voice", [&] { return zqVoiceSetting(k, 5, 5, 5, 2, 0); }, DURIRERA_E_VOICE_VOICE},
        {"voice basis", [&] { return zqVoiceSetting(k, 5, 5, 5, 0, 2); }, DURIRERA_E_VOICE_BASIS},
        {"speak null", [&] { return zqBroadcastContent(k, 0, nullptr); }, DURIRERA_E_SPEAK_NO_TEXT},
        {"speak interrupt", [&] { return zqBroadcastContent(k, 2, "a"); }, DURIRERA_E_SPEAK_INTERRUPT},
        {"white list type", [&] { return zezavaImportWhiteList(k, "list.dat"); }, DURIRERA_E_WHITELIST_TYPE},
        {"white list row", [&] { return zezavaImportWhiteList(k, "faulty.csv"); }, DURIRERA_E_WHITELIST_ROW},
        {"white list size", [&] { return zezavaImportWhiteList(k, "empty.txt"); }, DURIRERA_E_WHITELIST_SIZE},
        {"server running", [&] { return SocketInit(port); }, DURIRERA_E_INIT_RUNNING},
        {"image folder missing", [&] { return zezavaEnableSaveImage(1, "no/such/folder/"); },
         DURIRERA_E_FOLDER_MISSING},
        {"image folder given", [&] { return zezavaEnableSaveImage(1, (folder + "/").c_str()); }, DURIRERA_FOLDER_GIVEN},
        {"image off", [&] { return zezavaEnableSaveImage(0, nullptr); }, DURIRERA_OK},
        {"log level", [&] { return zezavaEnableSaveLog(1, 8, 7, nullptr); }, DURIRERA_E_LOG_LEVEL},
        {"log sources", [&] { return zezavaEnableSaveLog(1, 5, 8, nullptr); }, DURIRERA_E_LOG_SOURCES},
        {"log folder missing", [&] { return zezavaEnableSaveLog(1, 7, 7, "no/such/folder"); },
         DURIRERA_E_FOLDER_MISSING},
        {"log folder given", [&] { return zezavaEnableSaveLog(1, 7, 7, folder.c_str()); }, DURIRERA_FOLDER_GIVEN},
    };
    // Order matters, since the cases share the library's state. The null registration comes before
    // the plain capture, so that capture's DURIRERA_OK also shows that the refused null left
    // ignorePlate in place. EXPECT lets the remaining cases run after a mismatch, and the label
    // tells which one failed.
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
}

TEST(VersionMacros, NameTheVersionTheLibraryReports) {
    char expected[64];
    // With macros 1, 2 and 3 this gives "DURIRera_V1.2.3", the full text the library must report.
    std::snprintf(expected, sizeof expected, "DURIRera_V%d.%d.%d", DURIRERA_VERSION_MAJOR, DURIRERA_VERSION_MINOR,
                  DURIRERA_VERSION_PATCH);
    EXPECT_STREQ(zezavaGetSDKVersion(), expected);
    // The project version is the same three numbers without the prefix, "1.2.3" in that example.
    // The temporary string outlives the comparison, so its c_str() stays valid.
    EXPECT_STREQ(DURIRERA_PROJECT_VERSION,
                 (std::to_string(DURIRERA_VERSION_MAJOR) + "." + std::to_string(DURIRERA_VERSION_MINOR) + "." +
                  std::to_string(DURIRERA_VERSION_PATCH))
                     .c_str());
}

}  // namespace
