// Plate results over loopback: heads, pieces, missing-piece requests, the
// callback and its log line; and, called directly on a slot, the limits of
// the picture buffer.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "camsim/dialogue.h"
#include "camsim/plate.h"
#include "link/codec.h"
#include "results/plate_result.h"
#include "table/callbacks.h"
#include "table/client_table.h"
#include "support/harness.h"

using namespace testing_support;
using camsim::Bytes;
using camsim::Frame;

namespace {

// The tests pass this to makePicture and not to the head, so the coordinates the callback reports
// have travelled inside the picture's own bytes.
const camsim::PlateRect rect = {{10, 20, 300, 400}};
// Serves twice: as the sequence number by which a transfer's answers are found, and as the capture
// time printed in the log line.
const uint32_t captureTime = 1700000000;

bool isJ(const Frame& f) { return f.command == 'J'; }

size_t countJ(const camsim::Camera& cam) {
    size_t n = 0;
    for (const Frame& f : cam.frames()) n += isJ(f) ? 1 : 0;
    return n;
}

// ---- over loopback ------------------------------------------------------------

class PlateTest : public ServerTest {
  protected:
    // The callback is registered before the camera is admitted, and the frames of the admission
    // are cleared last, so each test starts with a connected camera and an empty frame list.
    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_EQ(InitZQRecvImageCallbackFun(recordPlate), 0);
        ASSERT_TRUE(camsim::admit(cam, port, "127.0.0.2"));
        cam.clearFrames();
    }
    void TearDown() override {
        cam.close();
        ServerTest::TearDown();
    }
    // The answer to the frame with this sequence and index.
    bool answerTo(uint32_t sequence, uint16_t index, Frame* out, size_t from = 0) {
        // A request for missing pieces and the final acknowledgement carry the same sequence and
        // index. A test that expects both passes the frame count taken in between as from, so that
        // the earlier answer is not found again.
        return cam.waitFor([&](const Frame& f) { return isJ(f) && f.sequence == sequence && f.packetIndex == index; },
                           3000, out, from);
    }
    // Waits for at least n deliveries. A test that must rule out further ones needs a barrier and
    // an exact count as well.
    bool waitDeliveries(size_t n) {
        return waitUntil([n] { return recordedPlateCount() >= n; }, 3000);
    }
    camsim::Camera cam;
    camsim::PlateHead head;
};

TEST_F(PlateTest, PictureOfThreePiecesIsAcknowledgedAndDelivered) {
    // At 1024 bytes a piece, 2500 bytes make three pieces of 1024, 1024 and 452. The head travels
    // as index 0, which brings the packet count to 4 and makes 3 the index of the last piece.
    Bytes picture = camsim::makePicture(2500, rect);
    camsim::PlateTransfer t(cam, captureTime, picture);
    ASSERT_EQ(t.packetCount(), 4);
    head.headText = "HT-0123456789012345678901234";  // 28 bytes
    head.headCode = 7;
    ASSERT_TRUE(t.sendLongHead(head));
    Frame ack;
    ASSERT_TRUE(answerTo(captureTime, 0, &ack));
    // The head is answered with a single zero byte. The last piece is answered with an empty
    // payload when the picture is complete, or with a list of the missing pieces when it is not.
    EXPECT_EQ(camsim::hex(ack.payload), "00 ");
    EXPECT_EQ(ack.packetCount, 4);

    ASSERT_TRUE(t.sendPiece(1));
    ASSERT_TRUE(t.sendPiece(2));
    // The checks that follow assert that something did not happen. Without the barrier they could
    // pass merely because the server had not yet got to the two pieces.
    ASSERT_TRUE(camsim::heartbeatBarrier(cam));
    EXPECT_EQ(countJ(cam), 1u) << "pieces before the last are not answered";
    EXPECT_EQ(recordedPlateCount(), 0u);

    ASSERT_TRUE(t.sendPiece(3));
    Frame done;
    ASSERT_TRUE(answerTo(captureTime, 3, &done));
    EXPECT_TRUE(done.payload.empty());
    EXPECT_EQ(done.packetCount, 4);
    ASSERT_TRUE(waitDeliveries(1));
    PlateDelivery d = recordedPlates().at(0);
    EXPECT_EQ(d.camera, "127.0.0.2");
    EXPECT_EQ(d.size, 2500);
    EXPECT_TRUE(d.picture == picture);
    // No archive was switched on in this test, so there is no file to name.
    EXPECT_EQ(d.path, "");
    EXPECT_EQ(d.colour, 3);
    EXPECT_EQ(d.plate, "ABC123");
    EXPECT_EQ(d.confidence, 95);
    EXPECT_EQ(d.headText, head.headText);
    EXPECT_EQ(d.headCode, 7);
    EXPECT_EQ(d.coordinates[0], 10);
    EXPECT_EQ(d.coordinates[3], 400);

    PlatLocalTime local;
    // The expected time goes through the platform's own conversion, so the line matches in
    // whatever time zone the test runs.
    ASSERT_EQ(platLocalFromSeconds(captureTime, &local), PLAT_OK);
    char line[256];
    std::snprintf(line, sizeof line,
                  "[INFO](Client): Recv(127.0.0.2):车牌:ABC123,颜色:蓝,可信度:95,抓拍时间戳:%04d-%02d-%02d "
                  "%02d:%02d:%02d,车牌坐标:{10,20,300,400}\n",
                  local.year, local.month, local.day, local.hour, local.minute, local.second);
    EXPECT_TRUE(waitForLog(line)) << logText();
}

TEST_F(PlateTest, MissingPiecesAreAskedForInOrder) {
    struct Case {
        const char* name;
        std::set<uint16_t> lost;
        // Three bytes for each missing piece: the index, high byte first, then 01. "00 02 01"
        // therefore asks for piece 2.
        const char* request;
    } cases[] = {
        {"piece 2 lost", {2}, "00 02 01 "},
        {"pieces 1 and 2 lost", {1, 2}, "00 01 01 00 02 01 "},
    };
    uint32_t sequence = captureTime;
    for (const Case& c : cases) {
        clearRecorder();
        cam.clearFrames();
        Bytes picture = camsim::makePicture(2500, rect, 2, sequence);
        // The sequence is raised for each case. A second head under the old number would count as
        // a repeat of the first transfer rather than as a new picture.
        camsim::PlateTransfer t(cam, ++sequence, picture);
        ASSERT_TRUE(t.sendLongHead(head));
        ASSERT_TRUE(t.sendPieces(c.lost));
        Frame request;
        ASSERT_TRUE(answerTo(sequence, 3, &request)) << c.name;
        EXPECT_EQ(camsim::hex(request.payload), c.request) << c.name;
        ASSERT_TRUE(camsim::heartbeatBarrier(cam));
        EXPECT_EQ(recordedPlateCount(), 0u) << c.name;

        // The lost pieces again, then the last one: complete.
        size_t from = cam.frameCount();
        for (uint16_t i : c.lost) ASSERT_TRUE(t.sendPiece(i));
        // The last piece is sent again because it is the one that makes the server look for gaps;
        // resending the lost pieces alone brings no answer.
        ASSERT_TRUE(t.sendPiece(3));
        Frame done;
        ASSERT_TRUE(answerTo(sequence, 3, &done, from)) << c.name;
        EXPECT_TRUE(done.payload.empty()) << c.name;
        ASSERT_TRUE(waitDeliveries(1));
        EXPECT_TRUE(recordedPlates().at(0).picture == picture) << c.name;
    }
}

TEST_F(PlateTest, SimulatorResendsWhatTheLibraryAsksFor) {
    // 5000 bytes make five pieces, so losing 1 and 3 still lets the last piece through, and that
    // one triggers the request.
    Bytes picture = camsim::makePicture(5000, rect, 0);
    camsim::PlateTransfer t(cam, captureTime, picture);
    // Set before anything is sent: from here on the simulated camera itself reacts to the request,
    // and the test never resends a piece by hand.
    t.answerMissingPieces();
    ASSERT_TRUE(t.sendLongHead(head));
    ASSERT_TRUE(t.sendPieces({1, 3}));
    ASSERT_TRUE(waitDeliveries(1));
    EXPECT_TRUE(recordedPlates().at(0).picture == picture);
    EXPECT_EQ(recordedPlates().at(0).coordinates[2], 300);
}

TEST_F(PlateTest, SinglePieceCompletesAPictureOfCountTwo) {
    Bytes picture = camsim::makePicture(700, rect);
    camsim::PlateTransfer t(cam, captureTime, picture);
    // One piece and the head: piece 1 is the first and the last at once, so it is answered
    // straight away.
    ASSERT_EQ(t.packetCount(), 2);
    ASSERT_TRUE(t.sendLongHead(head));
    ASSERT_TRUE(t.sendPiece(1));
    Frame done;
    ASSERT_TRUE(answerTo(captureTime, 1, &done));
    EXPECT_TRUE(done.payload.empty());
    ASSERT_TRUE(waitDeliveries(1));
    EXPECT_TRUE(recordedPlates().at(0).picture == picture);
}

TEST_F(PlateTest, ShortHeadKeepsThePlateFieldsOfTheLastLongHead) {
    // Before any long head the plate fields are empty.
    Bytes first = camsim::makePicture(1500, rect, 1, 1);
    camsim::PlateTransfer a(cam, captureTime, first);
    // 21 bytes is the shortest head that still carries a picture size, as the slot tests below
    // show with one of 20 bytes. It brings no plate fields.
    ASSERT_TRUE(a.sendShortHead(21));
    ASSERT_TRUE(a.sendPieces());
    ASSERT_TRUE(waitDeliveries(1));
    EXPECT_EQ(recordedPlates().at(0).plate, "");
    EXPECT_EQ(recordedPlates().at(0).colour, 0);
    EXPECT_EQ(recordedPlates().at(0).confidence, 0);
    EXPECT_TRUE(recordedPlates().at(0).picture == first);

    head.plate = "京A12345";
    head.colour = 4;
    // A value that does not fit in one byte, so a confidence cut to 8 bits on its way to the
    // callback or the log would show up.
    head.confidence = 300;
    camsim::PlateTransfer b(cam, captureTime + 1, camsim::makePicture(1200, rect, 2, 2));
    ASSERT_TRUE(b.sendLongHead(head));
    ASSERT_TRUE(b.sendPieces());
    ASSERT_TRUE(waitDeliveries(2));

    Bytes third = camsim::makePicture(3100, rect, 3, 3);
    camsim::PlateTransfer c(cam, captureTime + 2, third);
    // The picture and its size belong to this transfer, while plate, colour and confidence must be
    // those of transfer b.
    ASSERT_TRUE(c.sendShortHead(30));
    ASSERT_TRUE(c.sendPieces());
    ASSERT_TRUE(waitDeliveries(3));
    PlateDelivery d = recordedPlates().at(2);
    EXPECT_EQ(d.size, 3100);
    EXPECT_TRUE(d.picture == third);
    EXPECT_EQ(d.plate, "京A12345");
    EXPECT_EQ(d.colour, 4);
    EXPECT_EQ(d.confidence, 300);
    EXPECT_TRUE(waitForLog("车牌:京A12345,颜色:黄,可信度:300"));
}

TEST_F(PlateTest, WithoutCallbackThePictureIsFiledAndFreedUnlogged) {
    // Takes away the callback that SetUp registered, so that filing is all that is left to do with
    // the picture.
    resetCallbacksForTests();
    std::string root = folder + platPathSeparatorText;
    // Switching the archive on with a usable root returns 2; switching it off returns 0, as
    // CallbackMayCallTheLibrary checks.
    ASSERT_EQ(zezavaEnableSaveImage(1, root.c_str()), 2);
    Bytes picture = camsim::makePicture(2500, rect);
    camsim::PlateTransfer t(cam, captureTime, picture);
    ASSERT_TRUE(t.sendLongHead(head));
    ASSERT_TRUE(t.sendPieces());
    Frame done;
    ASSERT_TRUE(answerTo(captureTime, 3, &done));
    EXPECT_TRUE(done.payload.empty());
    ASSERT_TRUE(camsim::heartbeatBarrier(cam));

    // The one file below the root holds the picture.
    PlatLocalTime now;
    // The folder is named after the day on which the picture is filed, not after captureTime,
    // which lies in 2023.
    platLocalNow(&now);
    char day[16];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", now.year, now.month, now.day);
    std::string cameraFolder = root + "CaptureImage" + platPathSeparatorText + day + platPathSeparatorText +
                               "127.0.0.2" + platPathSeparatorText;
    EXPECT_TRUE(platFolderExists(cameraFolder.c_str())) << cameraFolder;
    EXPECT_EQ(logText().find("车牌:"), std::string::npos);

    // The picture was released: the next head starts afresh and delivers
    // only its own picture.
    ASSERT_EQ(InitZQRecvImageCallbackFun(recordPlate), 0);
    Bytes next = camsim::makePicture(1800, rect, 2, 9);
    camsim::PlateTransfer u(cam, captureTime + 5, next);
    head.plate = "NEXT1";  // a file name of its own, even within the same millisecond
    ASSERT_TRUE(u.sendLongHead(head));
    ASSERT_TRUE(u.sendPieces());
    ASSERT_TRUE(waitDeliveries(1));
    ASSERT_TRUE(camsim::heartbeatBarrier(cam));
    // One delivery after the barrier shows that the first picture was not kept and handed to the
    // callback registered later.
    EXPECT_EQ(recordedPlateCount(), 1u);
    PlateDelivery d = recordedPlates().at(0);
    EXPECT_TRUE(d.picture == next);
    ASSERT_FALSE(d.path.empty());
    // rfind with position 0 can match only at the start, so this tests that the path begins with
    // the camera's folder.
    EXPECT_EQ(d.path.rfind(cameraFolder, 0), 0u) << d.path;
    EXPECT_EQ(readFile(d.path), std::string(next.begin(), next.end())) << "the callback's path is the file written";
}

// The application is handed a path only when it names the filed picture;
// a picture that cannot be filed gives an empty path and a line that says
// why.
TEST_F(PlateTest, ArchivePathNamesAFileThatExists) {
    std::string root = folder + platPathSeparatorText;
    ASSERT_EQ(zezavaEnableSaveImage(1, root.c_str()), 2);
    head.plate = "\xB0/AB";  // a lead byte before '/': the '/' is no part of a character
    Bytes picture = camsim::makePicture(1500, rect);
    camsim::PlateTransfer t(cam, captureTime, picture);
    ASSERT_TRUE(t.sendLongHead(head));
    ASSERT_TRUE(t.sendPieces());
    ASSERT_TRUE(waitDeliveries(1));
    PlateDelivery d = recordedPlates().at(0);
    EXPECT_EQ(d.plate, "\xB0/AB") << "the callback gets the plate as it came";
    ASSERT_NE(d.path, "");
    // In the file name the '/' has become '_' while the lead byte before it stays. Had the two
    // bytes been taken for one double-byte character, the '/' would have survived and split the
    // path into another folder.
    EXPECT_NE(d.path.find("\xB0_AB).jpg"), std::string::npos) << d.path;
    EXPECT_EQ(readFile(d.path), std::string(picture.begin(), picture.end()));

    // The root replaced by a plain file after it was set: no folder can be
    // made below it.
    ASSERT_EQ(platCreateFolder("pics"), PLAT_OK);
    std::string blocked = folder + platPathSeparatorText + "pics" + platPathSeparatorText;
    ASSERT_EQ(zezavaEnableSaveImage(1, blocked.c_str()), 2);
    std::filesystem::remove_all("pics");
    writeFile("pics", "x");
    camsim::PlateTransfer u(cam, captureTime + 1, camsim::makePicture(1500, rect));
    ASSERT_TRUE(u.sendLongHead(head));
    ASSERT_TRUE(u.sendPieces());
    ASSERT_TRUE(waitDeliveries(2));
    EXPECT_EQ(recordedPlates().at(1).path, "");
    EXPECT_EQ(recordedPlates().at(1).size, 1500) << "the picture itself still arrives";
    EXPECT_TRUE(waitForLog("[ERROR](Client): Recv(127.0.0.2):图片保存失败(无法创建文件):" + blocked));
    zezavaEnableSaveImage(0, nullptr);
}

namespace {
// Both values are fixed and name the same moment in UTC: 1709622489 seconds is 2024-03-05
// 07:08:09. The 123 milliseconds never advance, which forces the names to collide.
void frozenClock(PlatLocalTime* local, int64_t* seconds) {
    *local = PlatLocalTime{2024, 3, 5, 7, 8, 9, 123};
    *seconds = 1709622489;
}
}  // namespace

// A burst of pictures with one name (the clock stands still, so camera,
// plate, confidence and millisecond all coincide): each callback names a
// file of its own that holds exactly its picture.
TEST_F(PlateTest, BurstOfOneNameGivesOneFileEach) {
    std::string root = folder + platPathSeparatorText;
    ASSERT_EQ(zezavaEnableSaveImage(1, root.c_str()), 2);
    platSetClockOverride(frozenClock);
    const int burst = 40;
    std::vector<Bytes> pictures;
    for (int i = 0; i < burst; ++i) {
        // Size and seed both change with i, so a mix-up of two files shows in their contents. The
        // sizes run from 1500 to 1773 bytes, two pieces each.
        pictures.push_back(camsim::makePicture(1500 + 7 * i, rect, 2, static_cast<uint32_t>(i + 1)));
        camsim::PlateTransfer t(cam, captureTime + static_cast<uint32_t>(i), pictures.back());
        ASSERT_TRUE(t.sendLongHead(head));
        ASSERT_TRUE(t.sendPieces());
    }
    // The outcome is stored and asserted only after the clock and the archive are reset, because
    // ASSERT_TRUE leaves the test at once and would skip the resets.
    bool all = waitDeliveries(burst);
    platSetClockOverride(nullptr);
    zezavaEnableSaveImage(0, nullptr);
    ASSERT_TRUE(all);
    std::vector<PlateDelivery> got = recordedPlates();
    std::vector<std::string> paths;
    for (int i = 0; i < burst; ++i) {
        // Matching by index relies on the deliveries arriving in the order in which the pictures
        // were sent.
        EXPECT_EQ(readFile(got[i].path), std::string(pictures[i].begin(), pictures[i].end())) << got[i].path;
        paths.push_back(got[i].path);
    }
    // unique removes only neighbouring duplicates, so the paths have to be sorted first.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(std::unique(paths.begin(), paths.end()), paths.end()) << "two pictures named one file";
}

// Plate and head text reach the callback as the camera sent them, and the
// log line with their control bytes escaped.
TEST_F(PlateTest, ControlBytesOfThePlateReachTheLogEscaped) {
    head.plate = "A\nB\x7F";
    head.headText = "H\r\n";
    camsim::PlateTransfer t(cam, captureTime, camsim::makePicture(1500, rect));
    ASSERT_TRUE(t.sendLongHead(head));
    ASSERT_TRUE(t.sendPieces());
    ASSERT_TRUE(waitDeliveries(1));
    EXPECT_EQ(recordedPlates().at(0).plate, "A\nB\x7F");
    // Only the first three bytes are compared; whatever the head text field holds after them is
    // left open.
    EXPECT_EQ(recordedPlates().at(0).headText.substr(0, 3), "H\r\n");
    // The line feed appears as the four characters \x0A and the DEL byte as \x7F. A raw line feed
    // would have cut the log line in two.
    EXPECT_TRUE(waitForLog("[INFO](Client): Recv(127.0.0.2):车牌:A\\x0AB\\x7F,颜色:"));
    EXPECT_EQ(logText().find("车牌:A\n"), std::string::npos);
}

TEST_F(PlateTest, RepeatedHeadRestartsWithoutDelivery) {
    Bytes before = camsim::makePicture(2500, rect, 2, 1);
    Bytes after = camsim::makePicture(2500, rect, 2, 2);
    // Both transfers use the same sequence number, which makes the second head a repeat instead of
    // a new picture. Their contents differ by seed, so the delivered bytes tell which attempt they
    // came from.
    camsim::PlateTransfer first(cam, captureTime, before);
    camsim::PlateTransfer again(cam, captureTime, after);
    ASSERT_TRUE(first.sendLongHead(head));
    // Pieces 1 and 2 arrive and the last is held back, so the first attempt is still open when the
    // head comes again.
    ASSERT_TRUE(first.sendPieces({3}));
    ASSERT_TRUE(again.sendLongHead(head));
    ASSERT_TRUE(camsim::heartbeatBarrier(cam));
    EXPECT_EQ(recordedPlateCount(), 0u);
    // The restart forgot piece 1 of the first attempt.
    size_t from = cam.frameCount();
    ASSERT_TRUE(again.sendPieces({1}));
    Frame request;
    ASSERT_TRUE(answerTo(captureTime, 3, &request, from));
    // Only piece 1 is asked for. Had the piece from the first attempt still counted, nothing would
    // be missing here and a picture mixed from both attempts would be delivered.
    EXPECT_EQ(camsim::hex(request.payload), "00 01 01 ");
    ASSERT_TRUE(again.sendPiece(1));
    ASSERT_TRUE(again.sendPiece(3));
    ASSERT_TRUE(waitDeliveries(1));
    EXPECT_TRUE(recordedPlates().at(0).picture == after);
}

TEST_F(PlateTest, NewHeadDeliversTheUnfinishedPictureFirst) {
    Bytes picture = camsim::makePicture(2500, rect);
    camsim::PlateTransfer a(cam, captureTime, picture);
    ASSERT_TRUE(a.sendLongHead(head));
    // Pieces 1 and 3 are in and 2 is missing, so the server has asked for it and the picture stays
    // open.
    ASSERT_TRUE(a.sendPieces({2}));
    Frame request;
    ASSERT_TRUE(answerTo(captureTime, 3, &request));

    size_t from = cam.frameCount();
    Bytes next = camsim::makePicture(1500, rect, 1, 5);
    camsim::PlateTransfer b(cam, captureTime + 1, next);
    head.plate = "B2";
    // A head with a new sequence number closes the open picture by delivering it as it is; a
    // repeated head, in the test above, drops it without delivery.
    ASSERT_TRUE(b.sendLongHead(head));
    ASSERT_TRUE(waitDeliveries(1));
    PlateDelivery d = recordedPlates().at(0);
    EXPECT_EQ(d.size, 2500) << "its own size";
    // The new head already carries "B2", so the old picture has to be delivered before the slot
    // takes over the new plate.
    EXPECT_EQ(d.plate, "ABC123");
    Bytes expected = picture;
    // Piece 2 covers bytes 1024 to 2047, the gap that was never filled.
    std::fill(expected.begin() + 1024, expected.begin() + 2048, 0);
    EXPECT_TRUE(d.picture == expected) << "a missing piece holds zeros";
    EXPECT_EQ(d.coordinates[1], 20);
    ASSERT_TRUE(camsim::heartbeatBarrier(cam));
    std::vector<Frame> frames = cam.frames();
    size_t answers = 0;
    for (size_t i = from; i < frames.size(); ++i) answers += isJ(frames[i]) ? 1 : 0;
    EXPECT_EQ(answers, 1u) << "only the new head is answered";

    ASSERT_TRUE(b.sendPieces());
    ASSERT_TRUE(waitDeliveries(2));
    EXPECT_TRUE(recordedPlates().at(1).picture == next);
    EXPECT_EQ(recordedPlates().at(1).plate, "B2");
}

TEST_F(PlateTest, CallbackMayCallTheLibrary) {
    // The results start at -9, which is none of the values expected below, so a callback that
    // never ran cannot pass for one that succeeded.
    int listed = -9;
    std::string name;
    int opened = -9;
    int registered = -9;
    int archive = -9;
    // The lambda holds references to this test's locals, so it is taken out again before the
    // second picture is sent.
    duringPlate = [&](const char*) {
        char first[16];
        char second[16];
        char* buffers[2] = {first, second};
        listed = getZQCAMinfo(buffers, 2);
        name = first;
        opened = zezavaOpen("127.0.0.2");
        registered = InitZQRecvImageCallbackFun(recordPlate);
        archive = zezavaEnableSaveImage(0, nullptr);
    };
    camsim::PlateTransfer t(cam, captureTime, camsim::makePicture(2500, rect));
    ASSERT_TRUE(t.sendLongHead(head));
    ASSERT_TRUE(t.sendPieces());
    ASSERT_TRUE(waitDeliveries(1));
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(name, "127.0.0.2");
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(registered, 0);
    EXPECT_EQ(archive, 0);
    EXPECT_TRUE(cam.waitCommand('R', 3000)) << "the open command reached the camera";

    // The slot is intact: the next result arrives as usual.
    duringPlate = nullptr;
    camsim::PlateTransfer u(cam, captureTime + 1, camsim::makePicture(1300, rect));
    ASSERT_TRUE(u.sendLongHead(head));
    ASSERT_TRUE(u.sendPieces());
    ASSERT_TRUE(waitDeliveries(2));
}

TEST_F(PlateTest, CallbackMayStopTheServer) {
    int closed = -9;
    // The stop is requested in the middle of a delivery. The call must return 0 inside the
    // callback, and the delivery under way must still be recorded, exactly once.
    duringPlate = [&](const char*) { closed = SocketClose(); };
    camsim::PlateTransfer t(cam, captureTime, camsim::makePicture(2500, rect));
    ASSERT_TRUE(t.sendLongHead(head));
    ASSERT_TRUE(t.sendPieces());
    ASSERT_TRUE(waitDeliveries(1));
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(SocketClose(), 0);  // finishes the stop on this thread
    EXPECT_TRUE(cam.waitClosed(3000));
    EXPECT_EQ(recordedPlateCount(), 1u);
}

TEST_F(PlateTest, DroppedCameraLosesItsPictureInProgress) {
    // 200000 bytes need 196 pieces. The 49 sent below leave the picture well short of complete,
    // with its buffer still held by the slot.
    camsim::PlateTransfer t(cam, captureTime, camsim::makePicture(200000, rect));
    ASSERT_TRUE(t.sendLongHead(head));
    for (uint16_t i = 1; i < 50; ++i) ASSERT_TRUE(t.sendPiece(i));
    ASSERT_TRUE(camsim::heartbeatBarrier(cam));
    cam.close();
    // The server has to notice the closed connection first; only then does the missing delivery
    // mean that the picture was dropped and not just delayed.
    ASSERT_TRUE(waitUntil([] { return connectedCount.load() == 0; }, 3000));
    EXPECT_EQ(recordedPlateCount(), 0u);
    // The leak checker of the sanitizer build sees the buffer freed.
}

TEST_F(PlateTest, RegistrationWithoutCallbackKeepsTheOldOne) {
    EXPECT_EQ(InitZQRecvImageCallbackFun(nullptr), -1);
    EXPECT_TRUE(waitForLog("[WARN](Server): 接收车牌识别结果函数指针未传入\n"));
    // The null registration returned -1 and left the stored pointer alone. The picture sent next
    // shows that the old callback is still being called as well.
    EXPECT_EQ(recvImageCallback.load(), &recordPlate);
    camsim::PlateTransfer t(cam, captureTime, camsim::makePicture(900, rect));
    ASSERT_TRUE(t.sendLongHead(head));
    ASSERT_TRUE(t.sendPieces());
    ASSERT_TRUE(waitDeliveries(1));
}

// ---- direct calls on a slot, answers read by a simulated camera ----------------

class SlotTest : public LibraryTest {
  protected:
    // Builds by hand what the server normally sets up: a real loopback connection whose accepted
    // end sits in the first slot. The tests can then call handlePlateResult on their own thread,
    // while the answers still go out to the simulated camera.
    void SetUp() override {
        LibraryTest::SetUp();
        resetClientTable();
        ASSERT_EQ(InitZQRecvImageCallbackFun(recordPlate), 0);
        platNetStart();
        int stage = 0;
        // Port 0 lets the system choose a free port, which is read back from the listener for the
        // camera to connect to.
        ASSERT_EQ(platListen(0, 1, &listener, &stage), PLAT_OK);
        ASSERT_TRUE(cam.connect("127.0.0.2", static_cast<uint16_t>(platLocalPort(listener))));
        PlatSocket accepted = 0;
        char ip[16];
        uint32_t remote = 0;
        // The accept is retried because the connection may not be ready to be taken at the first
        // attempt.
        ASSERT_TRUE(waitUntil([&] { return platAccept(listener, &accepted, ip, &remote) == PLAT_OK; }, 3000));
        slot = &clientTable[0];
        slot->link.peer.socket = accepted;
        ASSERT_TRUE(attachOutputQueue(slot));
        std::strcpy(slot->identity.ipText, ip);
        connectedCount.store(1);
    }
    void TearDown() override {
        // The picture goes first, while the slot still points to its buffer; a test may end with
        // one in progress.
        releasePicture(slot);
        platCloseSocket(slot->link.peer.socket);
        cam.close();
        resetClientTable();
        platCloseSocket(listener);
        platNetStop();
        LibraryTest::TearDown();
    }
    // Calls the handler directly, so a delivery has already happened when this returns, and the
    // tests below can check the recorder without waiting. The payload is copied because the
    // message takes a pointer to writable bytes; an empty one is passed as null.
    void feed(uint32_t sequence, uint16_t count, uint16_t index, const Bytes& payload) {
        Bytes copy = payload;
        LinkMessage m;
        std::memset(&m, 0, sizeof m);
        m.sequence = sequence;
        m.command = 'J';
        m.packetCount = count;
        m.packetIndex = index;
        m.payloadLength = static_cast<uint16_t>(copy.size());
        m.payload = copy.empty() ? nullptr : copy.data();
        handlePlateResult(&m, slot);
    }
    // Index counts from 1, since 0 is the head. For a picture of 2500 bytes, piece 3 starts at
    // 2048 and stops at the picture's end with 452 bytes.
    Bytes piece(const Bytes& picture, uint16_t index, size_t length = camsim::PLATE_PIECE_SIZE) {
        size_t offset = static_cast<size_t>(index - 1) * camsim::PLATE_PIECE_SIZE;
        Bytes b;
        for (size_t i = offset; i < offset + length && i < picture.size(); ++i) b.push_back(picture[i]);
        return b;
    }
    // Returns the first frame not seen before, then marks everything received so far as seen. A
    // test that reads answers has to call it once for each answered message, or the next call
    // returns a stale one.
    Frame lastAnswer() {
        Frame f;
        EXPECT_TRUE(cam.waitFor([](const Frame&) { return true; }, 3000, &f, answersSeen));
        answersSeen = cam.frameCount();
        return f;
    }
    PlatSocket listener = 0;
    camsim::Camera cam;
    ClientSlot* slot = nullptr;
    size_t answersSeen = 0;
};

TEST_F(SlotTest, HeadSizesOutsideTheBufferLimitDeliverThePlateAlone) {
    struct Case {
        const char* name;
        uint32_t size;
        bool buffer;
    } cases[] = {
        {"zero", 0, false},
        {"the limit", 1047552, true},
        {"one above the limit", 1047553, false},
        {"4 GiB - 1", 0xFFFFFFFFu, false},
    };
    uint32_t sequence = 100;
    for (const Case& c : cases) {
        clearRecorder();
        ++sequence;
        // The packet count stays at 3 whatever size the head claims: completion goes by the pieces
        // announced and not by the bytes received.
        feed(sequence, 3, 0, camsim::longHeadPayload(camsim::PlateHead(), c.size));
        EXPECT_EQ(camsim::hex(lastAnswer().payload), "00 ") << c.name;
        EXPECT_EQ(slot->plate.picture.buffer != nullptr, c.buffer) << c.name;
        Bytes picture = camsim::makePicture(2048, rect);
        feed(sequence, 3, 1, piece(picture, 1));
        feed(sequence, 3, 2, piece(picture, 2));
        EXPECT_TRUE(lastAnswer().payload.empty()) << c.name;
        ASSERT_EQ(recordedPlateCount(), 1u) << c.name;
        PlateDelivery d = recordedPlates().at(0);
        EXPECT_EQ(d.plate, "ABC123") << c.name;
        if (c.buffer) {
            EXPECT_EQ(d.size, 1047552) << c.name;
            // Only the 2048 bytes that were sent are compared, although the delivery has the full
            // size claimed by the head.
            EXPECT_TRUE(std::equal(picture.begin(), picture.end(), d.picture.begin())) << c.name;
        } else {
            EXPECT_TRUE(d.nullPicture) << c.name;
            EXPECT_EQ(d.size, 0) << c.name;
            EXPECT_EQ(d.path, "") << c.name;
            // Without a picture there is nothing to read the coordinates from, so they are zero.
            EXPECT_EQ(d.coordinates[0], 0) << c.name;
        }
        // After the delivery the slot no longer holds the buffer, so the next head cannot write
        // into memory that was given up.
        EXPECT_EQ(slot->plate.picture.buffer, nullptr) << c.name;
        EXPECT_EQ(slot->plate.picture.inProgress, 0) << c.name;
    }
}

TEST_F(SlotTest, PiecesStayInsideTheBuffer) {
    Bytes picture = camsim::makePicture(1500, rect);
    feed(7, 2, 0, camsim::longHeadPayload(camsim::PlateHead(), 1500));
    lastAnswer();
    // One piece carrying 2,000 bytes: only the picture's 1,500 are kept.
    Bytes oversize = picture;
    // The 500 surplus bytes are 0xAB, so they would be noticed if they counted as part of the
    // picture.
    oversize.resize(2000, 0xAB);
    feed(7, 2, 1, oversize);
    EXPECT_TRUE(lastAnswer().payload.empty());
    ASSERT_EQ(recordedPlateCount(), 1u);
    EXPECT_TRUE(recordedPlates().at(0).picture == picture);

    // Pieces from index 1,024 on hold nothing; the list of missing pieces
    // stops at 341 entries, in ascending order from piece 1.
    clearRecorder();
    feed(8, 1100, 0, camsim::longHeadPayload(camsim::PlateHead(), 1047552));
    lastAnswer();
    feed(8, 1100, 1050, Bytes(1024, 0x11));
    // Index 1099 is the last of 1100 packets and triggers the request. Piece 1050 before it lies
    // beyond the buffer and is dropped without an answer.
    feed(8, 1100, 1099, Bytes(1024, 0x22));
    Frame request = lastAnswer();
    // 341 entries of three bytes make 1023 bytes; one more would make 1026 and pass the 1024 bytes
    // of a piece.
    ASSERT_EQ(request.payload.size(), 341u * 3);
    std::vector<uint16_t> listed = camsim::missingPieces(request);
    ASSERT_EQ(listed.size(), 341u);
    EXPECT_EQ(listed.front(), 1);
    EXPECT_EQ(listed.back(), 341);
    EXPECT_EQ(recordedPlateCount(), 0u);
}

// Picture memory is reused from one picture to the next: a part that no
// piece filled must hold zeros, never the bytes of an earlier picture.
TEST_F(SlotTest, ReusedPictureMemoryShowsNothingOfAnEarlierPicture) {
    struct Case {
        const char* name;
        size_t first, second;
    } cases[] = {
        {"same size", 5000, 5000},
        {"smaller", 9000, 3500},
        {"larger", 3000, 7000},
    };
    uint32_t sequence = 100;
    for (const Case& c : cases) {
        clearRecorder();
        Bytes earlier(c.first, 0xAA);
        // Rounds up to whole pieces: 5000 bytes give (5000 + 1023) / 1024 = 5, and 3000 give 3.
        uint16_t pieces = static_cast<uint16_t>((c.first + 1023) / 1024);
        feed(sequence, static_cast<uint16_t>(pieces + 1), 0,
             camsim::longHeadPayload(camsim::PlateHead(), static_cast<uint32_t>(c.first)));
        for (uint16_t i = 1; i <= pieces; ++i) feed(sequence, static_cast<uint16_t>(pieces + 1), i, piece(earlier, i));
        ASSERT_EQ(recordedPlateCount(), 1u) << c.name;

        // Piece 2 of the next picture is lost; a new head delivers it as it is.
        ++sequence;
        Bytes next(c.second, 0x55);
        pieces = static_cast<uint16_t>((c.second + 1023) / 1024);
        feed(sequence, static_cast<uint16_t>(pieces + 1), 0,
             camsim::longHeadPayload(camsim::PlateHead(), static_cast<uint32_t>(c.second)));
        for (uint16_t i = 1; i <= pieces; ++i)
            if (i != 2) feed(sequence, static_cast<uint16_t>(pieces + 1), i, piece(next, i));
        ++sequence;
        // The small head has a sequence number of its own, which makes the server deliver the
        // unfinished picture before it starts on this one.
        feed(sequence, 2, 0, camsim::longHeadPayload(camsim::PlateHead(), 100));
        ASSERT_EQ(recordedPlateCount(), 2u) << c.name;
        // The gap must read as zeros; a 0xAA in it would be left over from the earlier picture in
        // the same memory.
        Bytes expected = next;
        std::fill(expected.begin() + 1024, expected.begin() + 2048, 0);
        EXPECT_TRUE(recordedPlates().at(1).picture == expected) << c.name;
        // The 100-byte picture is still open here. Left in the slot, it would be delivered by the
        // first head of the next case and upset that case's count.
        releasePicture(slot);
        ++sequence;
    }
}

TEST_F(SlotTest, StrayPiecesAndShortHeads) {
    // A last piece with no picture in progress: acknowledged, nothing delivered.
    feed(9, 3, 1, Bytes(1024, 1));
    // Index 2 is the last of three packets and is answered, while piece 1 before it is not. The
    // empty answer asks for nothing, although no head was ever received.
    feed(9, 3, 2, Bytes(10, 1));
    EXPECT_TRUE(lastAnswer().payload.empty());
    EXPECT_EQ(recordedPlateCount(), 0u);

    // A head under 21 bytes carries no size: acknowledged, and the picture
    // in progress goes on untouched.
    Bytes picture = camsim::makePicture(2500, rect);
    feed(10, 4, 0, camsim::longHeadPayload(camsim::PlateHead(), 2500));
    lastAnswer();
    feed(10, 4, 1, piece(picture, 1));
    // 20 bytes is one short of a head with a size. The new sequence number alone must neither
    // deliver nor drop picture 10, whose remaining pieces then complete it.
    feed(11, 4, 0, camsim::shortHeadPayload(0, 20));
    EXPECT_EQ(camsim::hex(lastAnswer().payload), "00 ");
    EXPECT_EQ(recordedPlateCount(), 0u);
    feed(10, 4, 2, piece(picture, 2));
    feed(10, 4, 3, piece(picture, 3));
    EXPECT_TRUE(lastAnswer().payload.empty());
    ASSERT_EQ(recordedPlateCount(), 1u);
    EXPECT_TRUE(recordedPlates().at(0).picture == picture);
}

}  // namespace
