// File names on a Windows whose system code page is not 936. The library's
// paths are GBK; they must reach the file system as the right Unicode names
// whatever the code page (the test runs under Wine with an English locale,
// code page 1252, where the narrow functions would garble every Chinese
// name). Names are read back with FindFirstFileW, and a picture is filed
// where root and tree together pass MAX_PATH.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "DURIRera.h"
#include "log/log.h"
#include "log/log_queue.h"
#include "platform/ini.h"
#include "platform/platform.h"
#include "results/archive.h"
#include "table/client_table.h"
#include "support/harness.h"

using namespace testing_support;

namespace {

const std::string sep = "\\";

std::wstring wide(const std::string& gbk) {
    std::vector<wchar_t> out(gbk.size() + 1);
    int n = MultiByteToWideChar(936, 0, gbk.c_str(), -1, out.data(), static_cast<int>(out.size()));
    return n > 0 ? std::wstring(out.data()) : std::wstring();
}

// The names in a folder that match pattern, as the file system holds them.
// Long folders are read through the \\?\ prefix.
std::vector<std::wstring> namesIn(const std::string& folder, const wchar_t* pattern = L"*") {
    std::wstring query = wide(folder) + L"\\" + pattern;
    if (query.size() >= MAX_PATH) query = L"\\\\?\\" + query;
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(query.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0)
            names.push_back(found.cFileName);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return names;
}

class WidePathTest : public FilingTest {
  protected:
    WidePathTest() : FilingTest("京A12345") {}
    // Files one picture below root and returns its folder.
    std::string filePicture(const std::string& root) {
        EXPECT_EQ(zezavaEnableSaveImage(1, root.c_str()), 2) << root;
        EXPECT_EQ(buildPicturePath(slot), 0);
        const uint8_t bytes[] = {0xFF, 0xD8, 0xFF, 0xD9};
        EXPECT_EQ(writePictureFile(bytes, sizeof bytes, slot->plate.picture.path, sizeof slot->plate.picture.path), 0)
            << slot->plate.picture.path;
        std::string path = slot->plate.picture.path;
        return path.substr(0, path.rfind(sep));
    }
};

TEST_F(WidePathTest, TheCodePageIsNotChinese) {
    // Without this the test proves nothing: under code page 936 the narrow
    // functions would give the same names.
    EXPECT_NE(GetACP(), 936u) << "run this test with an English locale (LANG=en_US.UTF-8)";
}

TEST_F(WidePathTest, ArchivedPictureAndFoldersKeepTheirChineseNames) {
    ASSERT_EQ(platCreateFolder((folder + sep + "图片存档").c_str()), PLAT_OK);
    EXPECT_EQ(namesIn(folder, L"图*"), std::vector<std::wstring>{L"图片存档"});

    std::string hourFolder = filePicture(folder + sep + "图片存档" + sep);
    EXPECT_EQ(namesIn(hourFolder, L"*.jpg"),
              std::vector<std::wstring>{L"20240305070809123_192.168.1.10_095(蓝京A12345).jpg"});
    EXPECT_EQ(readFile(slot->plate.picture.path).size(), 4u);
}

TEST_F(WidePathTest, ArchiveTreePastMaxPathIsWritten) {
    // A root of 190 characters or so (the longest the export takes is 198),
    // and below it CaptureImage\day\camera\hour\file: well past 260.
    std::string root = folder;
    while (root.size() < 150) {
        root += sep + std::string(40, 'r');
        ASSERT_EQ(platCreateFolder(root.c_str()), PLAT_OK) << root;
    }
    root += sep + "车牌" + std::string(185 - root.size(), 'x');
    ASSERT_EQ(platCreateFolder(root.c_str()), PLAT_OK) << root;
    std::string hourFolder = filePicture(root + sep);
    ASSERT_GT(std::strlen(slot->plate.picture.path), static_cast<size_t>(MAX_PATH));
    EXPECT_EQ(namesIn(hourFolder, L"*.jpg"),
              std::vector<std::wstring>{L"20240305070809123_192.168.1.10_095(蓝京A12345).jpg"});
    EXPECT_EQ(platPathExists(slot->plate.picture.path), 1);
    EXPECT_EQ(readFile(slot->plate.picture.path).size(), 4u);
    // A second picture of that name gets a file of its own, as for short
    // paths (the exclusive create takes the long form too).
    const std::string first = slot->plate.picture.path;
    const uint8_t more[] = {1, 2};
    EXPECT_EQ(writePictureFile(more, sizeof more, slot->plate.picture.path, sizeof slot->plate.picture.path), 0);
    EXPECT_EQ(std::string(slot->plate.picture.path), first.substr(0, first.size() - 4) + "_2.jpg");
    EXPECT_EQ(readFile(first).size(), 4u);
    EXPECT_EQ(readFile(slot->plate.picture.path).size(), 2u);
}

TEST_F(WidePathTest, LogFolderAndFile) {
    std::string logRoot = folder + sep + "日志";
    ASSERT_EQ(platCreateFolder(logRoot.c_str()), PLAT_OK);
    ASSERT_EQ(zezavaEnableSaveLog(1, 7, 7, logRoot.c_str()), 2);
    writeLogLine(LOG_ERROR, LOG_SERVER, "一行\n");
    flushLog();
    std::vector<std::wstring> logs = namesIn(logRoot + sep + "Log", L"*.log");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].rfind(L"ReReziRodedu_2024", 0), 0u);
    EXPECT_NE(readFile(logRoot + sep + "Log" + sep + "ReReziRodedu_20240305.log").find("一行"), std::string::npos);
}

TEST_F(WidePathTest, WhiteListCsvAndItsTxt) {
    std::string csv = folder + sep + "白名单.csv";
    writeFile(csv, "userId,carPlate,begin,end,changeTime\n1,京A00001,2021-3-9 8:05,2022-3-9 8:05,2021-3-9 8:05\n");
    EXPECT_EQ(zezavaImportWhiteList("127.0.0.2", csv.c_str()), -2) << "converted; no camera";
    std::vector<std::wstring> names = namesIn(folder, L"白名单.*");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"白名单.csv", L"白名单.txt"}));
    EXPECT_NE(readFile(folder + sep + "白名单.txt").find("京A00001"), std::string::npos);
}

TEST_F(WidePathTest, ConfigFileInAFolderWithAChineseName) {
    // The application's working folder, made and entered as a Unicode
    // program does.
    std::wstring configFolder = wide(folder + sep + "配置");
    ASSERT_TRUE(CreateDirectoryW(configFolder.c_str(), nullptr));
    ASSERT_TRUE(SetCurrentDirectoryW(configFolder.c_str()));
    writeFile("ConfigA.ini", "[server]\nport=9000\n[path]\nimgpath=D:\\图片\\ ; archive\n");
    char value[256];
    EXPECT_EQ(iniReadString(CONFIG_FILE_PATH, "server:port", value, sizeof value), INI_OK);
    EXPECT_STREQ(value, "9000");
    // A GBK value comes back as the file's bytes.
    EXPECT_EQ(iniReadString(CONFIG_FILE_PATH, "path:imgpath", value, sizeof value), INI_OK);
    EXPECT_STREQ(value, "D:\\图片\\");
    EXPECT_EQ(platSetCurrentFolder(folder.c_str()), PLAT_OK);
}

}  // namespace
