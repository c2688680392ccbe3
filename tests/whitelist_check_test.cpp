// zezavaCheckWhiteList against the upload: for each CSV the check gives the
// result and the message that an upload's conversion gives (its message is
// the line the upload logs), and the check leaves no file behind.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/harness.h"

using namespace testing_support;

namespace {

const char* const kHeader = "userId,userName,carPlate,phoneNumber,userAddress,carType,begin,end,changeTime,cardID\n";
const char* const kRow = "1,Zhang,A12345,138,1-101,monthly,2026-01-01 00:00,2026-12-31 23:59,2026-01-01 08:00,C1\n";

// Every file below the folder, with its size.
std::vector<std::string> filesBelow(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::string name = entry.path().string();
        if (entry.is_regular_file()) name += " " + std::to_string(entry.file_size());
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class CheckAgainstUpload : public LibraryTest {
  protected:
    // The check's result and message; the folder is the same before and after.
    int check(const char* path, std::string* message) {
        std::vector<std::string> before = filesBelow(folder);
        char text[256];
        std::memset(text, 'x', sizeof text);
        int r = zezavaCheckWhiteList(path, text, sizeof text);
        *message = text;
        EXPECT_EQ(filesBelow(folder), before) << path;
        return r;
    }
    // The upload's result (the conversion's, since no camera answers the
    // key: a list that converts gives -2) and the ERROR line it logged.
    int upload(const char* path, std::string* logged) {
        size_t from = logText().size();
        int r = zezavaImportWhiteList("127.0.0.9", path);
        std::string added = logText().substr(from);
        size_t at = added.find("[ERROR](Server): ");
        *logged = at == std::string::npos ? "" : added.substr(at + 17, added.find('\n', at) - at - 17);
        std::filesystem::remove("list.txt");
        return r;
    }
};

// Each case: the check's verdict and message are the upload's.
TEST_F(CheckAgainstUpload, VerdictAndMessageAgreeAndNoFileIsLeft) {
    const std::string longCell(50, 'x');
    const std::string longLine(1030, 'y');
    const std::string samples = DURIRERA_SAMPLES_DIR;
    const struct {
        const char* what;
        std::string csv;
        int result;  // the check's
    } cases[] = {
        {"sample zh", readFile(samples + "/whitelist-zh.csv"), 0},
        {"sample en", readFile(samples + "/whitelist-en.csv"), 0},
        {"clean", std::string(kHeader) + kRow + kRow, 0},
        {"empty file", "", 0},
        {"CR LF line ends", "userId,begin,end,changeTime\r\n1,2026-1-1 0:00,2026-1-2 0:00,2026-1-1 0:00\r\n", 0},
        {"month", std::string(kHeader) + "1,a,b,c,d,e,2026-13-01 00:00,2026-12-31 23:59,2026-01-01 08:00,f\n", -100},
        {"second", std::string(kHeader) + "1,a,b,c,d,e,2026-01-01 10:10:61,2026-12-31 23:59,2026-01-01 08:00,f\n",
         -100},
        {"shape", std::string(kHeader) + "1,a,b,c,d,e,26-01-01 00:00,2026-12-31 23:59,2026-01-01 08:00,f\n", -100},
        {"end before begin",
         std::string(kHeader) + "1,a,b,c,d,e,2026-02-01 00:00,2026-01-01 00:00,2026-01-01 08:00,f\n", -100},
        {"end is begin", std::string(kHeader) + "1,a,b,c,d,e,2026-02-01 00:00,2026-02-01 00:00,2026-01-01 08:00,f\n",
         -100},
        {"blank data line", std::string(kHeader) + kRow + "\n" + kRow, -100},
        {"fault in line 4", std::string(kHeader) + kRow + kRow + "1,a,b,c,d,e,2026-01-01 00:00,x,2026-01-01 08:00,f\n",
         -100},
        {"missing time column", "userId,carPlate,begin,end\n1,A1,2026-1-1 0:00,2026-1-2 0:00\n", -100},
        {"cell too long",
         std::string(kHeader) + "1," + longCell + ",b,c,d,e,2026-1-1 0:00,2026-1-2 0:00,2026-1-1 0:00,f\n", -100},
        {"line too long", std::string(kHeader) + longLine + "\n", -100},
        {"header too long", longLine + "\n" + kRow, -100},
        {"open quote", std::string(kHeader) + "1,\"a,b\n", -100},
        {"too many cells", std::string(kHeader) + "1" + std::string(40, ',') + "x\n", -100},
        {"NUL byte", std::string(kHeader) + std::string("1,a\0b,c\n", 8), -100},
        // lprhost's diagnostics: two faulty rows (the first is reported),
        // and Excel's "CSV UTF-8" with its byte-order mark.
        {"two faulty rows", "userId,begin,end,changeTime\n1,2026-13-01 0:00,2026-1-2 0:00,2026-1-1 0:00\n2,x,y,z\n",
         -100},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "begin,userId,end,changeTime\n2026-1-1 0:00,1,2026-1-2 0:00,2026-1-1 0:00\n",
         -100},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.what == std::string("sample zh") && c.csv.empty()) << "no samples in " << samples;
        writeFile("list.csv", c.csv);
        std::string message;
        int checked = check("list.csv", &message);
        EXPECT_EQ(checked, c.result) << c.what;
        std::string logged;
        int uploaded = upload("list.csv", &logged);
        EXPECT_EQ(uploaded, checked == 0 ? DURIRERA_E_NO_CAMERA : checked) << c.what;
        EXPECT_EQ(message, checked == 0 ? "" : logged) << c.what;
        if (checked == DURIRERA_E_WHITELIST_ROW) {
            EXPECT_NE(message.find("\xB5\xDA"), std::string::npos) << c.what;  // 第
        }
    }
}

// The paths an upload refuses before converting, refused alike.
TEST_F(CheckAgainstUpload, PathsAreRefusedAsTheUploadRefusesThem) {
    std::filesystem::create_directory("folder.csv");
    writeFile("list.dat", std::string(kHeader) + kRow);
    const std::string tooLong(1024, 'a');
    const struct {
        const char* what;
        const char* path;
        int result;
    } cases[] = {
        {"null", nullptr, DURIRERA_E_ARGUMENT},
        {"no such file", "missing.csv", DURIRERA_E_ARGUMENT},
        {"a folder", "folder.csv", DURIRERA_E_ARGUMENT},
        {"over 1,023 bytes", tooLong.c_str(), DURIRERA_E_ARGUMENT},
        {"no .csv", "list.dat", DURIRERA_E_WHITELIST_TYPE},
    };
    for (const auto& c : cases) {
        std::string message;
        EXPECT_EQ(check(c.path, &message), c.result) << c.what;
        EXPECT_EQ(message, "") << c.what;
        std::string logged;
        EXPECT_EQ(upload(c.path, &logged), c.result) << c.what;
    }
}

// The message is cut to the buffer, never inside a GBK character, and no
// byte is written past it (nor anything without a buffer).
TEST_F(CheckAgainstUpload, MessageFitsItsBuffer) {
    writeFile("list.csv", std::string(kHeader) + "1,a,b,c,d,e,2026-13-01 00:00,2026-12-31 23:59,2026-01-01 08:00,f\n");
    char whole[128];
    ASSERT_EQ(zezavaCheckWhiteList("list.csv", whole, sizeof whole), DURIRERA_E_WHITELIST_ROW);
    const std::string full = whole;  // 第2行第G列 月份错了
    ASSERT_EQ(full.substr(0, 2), "\xB5\xDA");
    const struct {
        int size;
        std::string expected;
    } cases[] = {
        {1, ""},
        {2, ""},
        {3, full.substr(0, 2)},
        {4, full.substr(0, 3)},
        {5, full.substr(0, 3)},
        {static_cast<int>(full.size()) + 1, full},
    };
    for (const auto& c : cases) {
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(zezavaCheckWhiteList("list.csv", buffer, c.size), DURIRERA_E_WHITELIST_ROW);
        EXPECT_EQ(std::string(buffer), c.expected) << c.size;
        EXPECT_EQ(buffer[c.size], '#') << c.size;
    }
    char untouched[4] = "abc";
    EXPECT_EQ(zezavaCheckWhiteList("list.csv", untouched, 0), DURIRERA_E_WHITELIST_ROW);
    EXPECT_STREQ(untouched, "abc");
    EXPECT_EQ(zezavaCheckWhiteList("list.csv", nullptr, 100), DURIRERA_E_WHITELIST_ROW);
}

}  // namespace
