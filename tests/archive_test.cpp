// The picture archive: paths, the archive root and its export, filing, and
// names from the wire that must stay one path component.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "results/archive.h"
#include "table/client_table.h"
#include "support/harness.h"

using namespace testing_support;

namespace {

// Checks the picture archive from its root setting to the bytes on disk. Most tests set the root
// with zezavaEnableSaveImage, let buildPicturePath compose a path into the slot, and pass that
// path to writePictureFile, which makes the folders and may change the path in place. The root and
// the camera naming mode are shared by the process, so each test depends on what was set before it
// and teardown puts the mode back. The name cleaning is also checked alone, and a last test
// changes the root from a second thread while paths are built.
const std::string sep = platPathSeparatorText;

class ArchiveTest : public FilingTest {
  protected:
    ArchiveTest() : FilingTest("ABC123") {}
    void SetUp() override {
        FilingTest::SetUp();
        // The final separator matters: the archive joins "CaptureImage" to the root as it stands,
        // adding none itself.
        root = folder + sep + "pics" + sep;
        platCreateFolder((folder + sep + "pics").c_str());
    }
    void TearDown() override {
        // One test names cameras by device ID (mode 2); without this reset, the tests after it
        // would find that ID in their paths instead of the IP text.
        zezavaSetCommunicateWay(1);
        FilingTest::TearDown();
    }
    // Gives the root as the archive holds it now; empty text means archiving is off.
    std::string rootNow() const {
        char text[IMAGE_FOLDER_SIZE];
        copyImageFolder(text, sizeof text);
        return text;
    }
    std::string root;
};

TEST_F(ArchiveTest, PathOfTheExampleAndItsFolders) {
    ASSERT_EQ(zezavaEnableSaveImage(1, root.c_str()), 2);
    ASSERT_EQ(buildPicturePath(slot), 0);
    const std::string hourFolder = root + "CaptureImage" + sep + "2024-03-05" + sep + "192.168.1.10" + sep + "07" + sep;
    // The name is the capture time to the millisecond (2024-03-05 07:08:09.123), the camera, the
    // confidence padded to three digits (95 becomes 095), then the colour character and the plate
    // in brackets.
    EXPECT_EQ(std::string(slot->plate.picture.path), hourFolder + "20240305070809123_192.168.1.10_095(蓝ABC123).jpg");

    const uint8_t bytes[] = {0xFF, 0xD8, 0xFF, 0x00, 0xFF, 0xD9};
    // Kept aside because the writer may put another name into the slot's buffer; with no file in
    // the way it must leave the path as built.
    const std::string first = slot->plate.picture.path;
    EXPECT_EQ(writePictureFile(bytes, sizeof bytes, slot->plate.picture.path, sizeof slot->plate.picture.path), 0);
    EXPECT_TRUE(platFolderExists((root + "CaptureImage").c_str()));
    EXPECT_TRUE(platFolderExists(hourFolder.c_str()));
    EXPECT_EQ(std::string(slot->plate.picture.path), first);
    // The length is given explicitly because the picture has a zero byte in the middle, where a
    // plain C string would end.
    EXPECT_EQ(readFile(first), std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// Pictures whose names coincide (one camera, plate and confidence in one
// millisecond) each get a file of their own, numbered before the extension;
// every path handed back names exactly its picture's bytes, and a name
// taken by something else (a folder, a link) is never written through.
TEST_F(ArchiveTest, PicturesOfOneNameGetAFileEach) {
    ASSERT_EQ(zezavaEnableSaveImage(1, root.c_str()), 2);
    ASSERT_EQ(buildPicturePath(slot), 0);
    const std::string base = slot->plate.picture.path;
    const std::string stem = base.substr(0, base.size() - 4);  // without ".jpg"
    platCreateFolderPath((stem + "_3.jpg").c_str());           // a folder holds the third name
    std::vector<std::string> expected = {base, stem + "_2.jpg", stem + "_4.jpg", stem + "_5.jpg"};
#ifndef _WIN32
    // A link planted at the fourth name points at a file outside the archive.
    const std::string outside = folder + sep + "outside.txt";
    writeFile(outside, "keep");
    std::filesystem::create_symlink(outside, stem + "_4.jpg");
    // With the link in place both _3 and _4 are taken, so the third picture moves on to _5 and the
    // fourth to _6.
    expected = {base, stem + "_2.jpg", stem + "_5.jpg", stem + "_6.jpg"};
#endif
    for (size_t i = 0; i < expected.size(); ++i) {
        char path[SLOT_PATH_SIZE];
        // Every round starts from the same base path, since the writer replaces the buffer's text
        // with the name it really used.
        std::snprintf(path, sizeof path, "%s", base.c_str());
        // The third byte is the round's number, so a picture filed under another's name shows up
        // when it is read back.
        const uint8_t bytes[] = {0xFF, 0xD8, static_cast<uint8_t>(i), 0xFF, 0xD9};
        ASSERT_EQ(writePictureFile(bytes, sizeof bytes, path, sizeof path), 0) << i;
        EXPECT_EQ(std::string(path), expected[i]);
        EXPECT_EQ(readFile(path), std::string(reinterpret_cast<const char*>(bytes), sizeof bytes)) << path;
    }
    // One picture is five bytes; a second one appended to the same file would make ten.
    EXPECT_EQ(readFile(base).size(), 5u) << "the first file holds only its own picture";
#ifndef _WIN32
    EXPECT_EQ(readFile(outside), "keep");
#endif
}

TEST_F(ArchiveTest, FileNameParts) {
    ASSERT_EQ(zezavaEnableSaveImage(1, root.c_str()), 2);
    // Colours 7 and 0 add no character before the plate. Three digits are the least width of the
    // confidence, not a limit: 5 becomes 005, while 65535 keeps all five digits.
    struct Case {
        int colour;
        int confidence;
        const char* plate;
        const char* fileName;
    } cases[] = {
        {7, 95, "ABC123", "20240305070809123_192.168.1.10_095(ABC123).jpg"},
        {0, 5, "", "20240305070809123_192.168.1.10_005().jpg"},
        {1, 100, "京A12345", "20240305070809123_192.168.1.10_100(白京A12345).jpg"},
        {5, 65535, "X", "20240305070809123_192.168.1.10_65535(绿X).jpg"},
    };
    for (const Case& c : cases) {
        slot->plate.plateColour = c.colour;
        slot->plate.confidence = c.confidence;
        std::strcpy(slot->plate.plateText, c.plate);
        ASSERT_EQ(buildPicturePath(slot), 0);
        std::string path = slot->plate.picture.path;
        EXPECT_EQ(path.substr(path.rfind(sep) + 1), c.fileName);
    }
}

TEST_F(ArchiveTest, ArchivingOffMeansNoPathAndNoFile) {
    // Emptied first, so that the check below notices any path written despite the -1.
    slot->plate.picture.path[0] = '\0';
    EXPECT_EQ(buildPicturePath(slot), -1);
    EXPECT_STREQ(slot->plate.picture.path, "");
    const uint8_t bytes[] = {1, 2, 3};
    char empty[1] = "";
    // An empty path is the normal case of archiving being off, so it gives 1 rather than one of
    // the negative failure results.
    EXPECT_EQ(writePictureFile(bytes, 3, empty, sizeof empty), 1);
    std::string x = folder + sep + "x.jpg";
    // The size counts the terminating zero, which belongs to the buffer the writer may change.
    EXPECT_EQ(writePictureFile(nullptr, 3, &x[0], x.size() + 1), -1);
    EXPECT_FALSE(platPathExists(x.c_str()));
    // A path whose folder cannot be made (a file stands in its way).
    writeFile(folder + sep + "blocker", "x");
    std::string blocked = folder + sep + "blocker" + sep + "a.jpg";
    EXPECT_EQ(writePictureFile(bytes, 3, &blocked[0], blocked.size() + 1), -3);
}

TEST_F(ArchiveTest, RootWithoutFinalSeparatorIsAPrefix) {
    std::string pics = folder + sep + "pics";
    ASSERT_EQ(zezavaEnableSaveImage(1, pics.c_str()), 2);
    EXPECT_EQ(rootNow(), pics);
    ASSERT_EQ(buildPicturePath(slot), 0);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // path begins with the prefix.
    EXPECT_EQ(std::string(slot->plate.picture.path).rfind(pics + "CaptureImage" + sep, 0), 0u)
        << slot->plate.picture.path;
    const uint8_t b = 1;
    EXPECT_EQ(writePictureFile(&b, 1, slot->plate.picture.path, sizeof slot->plate.picture.path), 0);
    // The folder appears beside "pics", not inside it, because the two names run together.
    EXPECT_TRUE(platFolderExists((folder + sep + "picsCaptureImage").c_str()));
}

TEST_F(ArchiveTest, EnableSaveImageResults) {
    std::string exe(1024, '\0');
    ASSERT_GT(platExecutablePath(&exe[0], 1024), 0);
    char exeFolder[1024];
    ASSERT_GT(platFolderOfPath(exe.c_str(), exeFolder, sizeof exeFolder), 0);

    // A folder whose text has 199 characters, and one of 198.
    std::string deep = folder;
    // Each round adds 11 characters, so a shorter starting folder ends between 180 and 190,
    // leaving room for one more name.
    while (deep.size() < 180) {
        deep += sep + "dddddddddd";
        platCreateFolder(deep.c_str());
    }
    // The separator takes the remaining character: with 185 characters in deep, 12 letters follow
    // and 185 + 1 + 12 is 198. The subtraction is unsigned, so deep must not be longer than 197.
    std::string long198 = deep + sep + std::string(197 - deep.size(), 'e');
    std::string long199 = long198 + "e";
    ASSERT_EQ(long198.size(), 198u);
    ASSERT_EQ(long199.size(), 199u);
    // Both folders must exist, or the refusal of the longer one could come from its absence (-3)
    // instead of its length (-4).
    ASSERT_EQ(platCreateFolder(long199.c_str()), PLAT_OK);
    ASSERT_EQ(platCreateFolder(long198.c_str()), PLAT_OK);

    std::string other = folder + sep + "other";
    platCreateFolder(other.c_str());

    // The steps run in order and share one root, so "keeps the root" means the root left by the
    // step before. Results 2, 3 and 1 tell where the root came from: the caller's folder, imgpath,
    // or the executable's folder. A bad folder from the caller is an error that changes nothing,
    // while a bad imgpath falls back to the executable's folder.
    struct Step {
        const char* name;
        int enable;
        std::string folderText;
        bool nullFolder;
        std::string config;  // ConfigA.ini content; "-" for none
        int result;
        std::string rootAfter;
    } steps[] = {
        {"given folder", 1, root, false, "-", 2, root},
        {"missing folder keeps the root", 1, folder + sep + "missing", false, "-", -3, root},
        {"199 characters keep the root", 1, long199, false, "-", -4, root},
        {"198 characters", 1, long198, false, "-", 2, long198},
        {"enable 0 stops, whatever the folder", 0, folder + sep + "missing", false, "-", 0, ""},
        {"given folder again", 1, root, false, "-", 2, root},
        {"negative enable stops", -5, "", true, "-", 0, ""},
        {"no ConfigA.ini: the executable's folder", 1, "", true, "-", 1, exeFolder},
        {"imgpath names an existing folder", 1, "", true, "[path]\nimgpath = " + other + "\n", 3, other},
        {"imgpath names a missing folder", 1, "", true, "[path]\nimgpath = " + other + "x\n", 1, exeFolder},
        {"imgpath too long", 1, "", true, "[path]\nimgpath = " + long199 + "\n", 1, exeFolder},
        {"no imgpath key", 1, "", true, "[path]\nlogpath = " + other + "\n", 1, exeFolder},
    };
    for (const Step& s : steps) {
        // The name is relative, so the file is written to and removed from the current directory.
        if (s.config == "-") platRemoveFile("ConfigA.ini");
        else writeFile("ConfigA.ini", s.config);
        // A null folder is what makes the call look for imgpath.
        EXPECT_EQ(zezavaEnableSaveImage(s.enable, s.nullFolder ? nullptr : s.folderText.c_str()), s.result) << s.name;
        EXPECT_EQ(rootNow(), s.rootAfter) << s.name;
    }
}

TEST_F(ArchiveTest, NamesFromTheWireStayInsideTheRoot) {
    ASSERT_EQ(zezavaEnableSaveImage(1, root.c_str()), 2);
    zezavaSetCommunicateWay(2);
    std::strcpy(slot->identity.deviceId, "../../x");
    // Each separator or reserved character becomes one underscore: the seven after the two dots
    // give seven. The dots stay, since inside a longer name they do not mean the parent folder.
    std::strcpy(slot->plate.plateText, "A/B\\..|:*?\"<>");
    ASSERT_EQ(buildPicturePath(slot), 0);
    std::string path = slot->plate.picture.path;
    const std::string hourFolder = root + "CaptureImage" + sep + "2024-03-05" + sep + ".._.._x" + sep + "07" + sep;
    EXPECT_EQ(path, hourFolder + "20240305070809123_.._.._x_095(蓝A_B_.._______).jpg");
    const uint8_t b = 1;
    ASSERT_EQ(writePictureFile(&b, 1, slot->plate.picture.path, sizeof slot->plate.picture.path), 0);
    EXPECT_TRUE(platPathExists(path.c_str()));
    EXPECT_FALSE(platPathExists((folder + sep + "x").c_str()));

    // Here the dots are the whole component and would climb one folder, so both are replaced.
    std::strcpy(slot->identity.deviceId, "..");
    ASSERT_EQ(buildPicturePath(slot), 0);
    EXPECT_NE(std::string(slot->plate.picture.path).find(sep + "__" + sep + "07" + sep), std::string::npos)
        << slot->plate.picture.path;
}

// One or two dots are replaced only when they are the entire name; three dots are an ordinary name
// and stay.
TEST(SafePathName, Replacements) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"192.168.1.10", "192.168.1.10"},
        {"", ""},
        {".", "_"},
        {"..", "__"},
        {"...", "..."},
        {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
        {"\x01tab\there\x7f", "_tab_here_"},
        {"京A12345", "京A12345"},
        // Second bytes 0x5C ('\') and 0x7C ('|') of two-byte characters stay.
        {"\x81\x5C\x95\x7C", "\x81\x5C\x95\x7C"},
        // A lead byte at the very end stands alone and is kept.
        {"A\x81", "A\x81"},
        // A lead byte pairs only with a valid second byte (0x40-0x7E,
        // 0x80-0xFE); otherwise both bytes are judged on their own.
        {"\xB0/AB", "\xB0_AB"},
        {"\xFE\x3F", "\xFE_"},
        {"\x81\x7F", "\x81_"},
        {"\x81\x01", "\x81_"},
        {"\x81\xFF", "\x81\xFF"},
        {"\x81\x40\x81\x80\xFE\xFE", "\x81\x40\x81\x80\xFE\xFE"},
    };
    for (const Case& c : cases) {
        // Larger than every result in the table, so no case here is cut.
        char out[64];
        makeSafePathName(c.in, out, sizeof out);
        EXPECT_STREQ(out, c.out) << c.in;
    }
    // Cut to fit, never in the middle of a two-byte character.
    char small[4];
    // Four bytes hold three and the terminating zero. The Chinese character takes two bytes in
    // this file's encoding, so "A" and one of them fit exactly.
    makeSafePathName("A京京", small, sizeof small);
    EXPECT_STREQ(small, "A京");
    // After "AB" a single byte is left, too little for the two-byte character, which is dropped
    // whole.
    makeSafePathName("AB京", small, sizeof small);
    EXPECT_STREQ(small, "AB");
}

TEST_F(ArchiveTest, RootChangesNeverMixInAPath) {
    std::string a = folder + sep + "first" + sep;
    // The roots differ in length and text, so a path built from parts of both would begin with
    // neither.
    std::string b = folder + sep + "second-root-with-a-longer-name" + sep;
    platCreateFolder(a.substr(0, a.size() - 1).c_str());
    platCreateFolder(b.substr(0, b.size() - 1).c_str());
    // Set before the thread starts, so that even the first path is built with archiving on.
    ASSERT_EQ(zezavaEnableSaveImage(1, a.c_str()), 2);
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        for (int i = 0; i < 2000 && !stop.load(); ++i) zezavaEnableSaveImage(1, (i % 2 ? a : b).c_str());
    });
    int mixed = 0;
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(buildPicturePath(slot), 0);
        std::string path = slot->plate.picture.path;
        // The test includes "CaptureImage", so a root cut short or followed by the other's
        // remainder counts as mixed too.
        if (path.rfind(a + "CaptureImage", 0) != 0 && path.rfind(b + "CaptureImage", 0) != 0) ++mixed;
    }
    stop.store(true);
    // The thread uses this function's locals by reference, so it must end before they go.
    changer.join();
    EXPECT_EQ(mixed, 0);
}

}  // namespace
