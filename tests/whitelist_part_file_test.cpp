// The file a CSV is converted into before it takes the .txt's place: new,
// exclusive and of a name nobody can foresee, so two processes converting
// one list never share it and a link planted beside the list is never
// followed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "DURIRera.h"
#include "platform/platform.h"
#include "support/harness.h"
#include "whitelist/convert.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const char* const kPeerFolder = "DURIRERA_TEST_CONVERT_PEER";
const int kRounds = 40;

std::string csvOfRows(int rows) {
    std::string csv = "userId,carPlate,begin,end,changeTime\n";
    for (int i = 0; i < rows; ++i)
        csv += std::to_string(i) + ",A" + std::to_string(10000 + i) + ",2021-3-9 8:05,2022-3-9 8:05,2021-3-9 8:05\n";
    return csv;
}

// A CSV dated in the future is converted at every import (its .txt is
// never newer).
void writeCsvFromTheFuture(const std::string& name, const std::string& csv) {
    writeFile(name, csv);
    fs::last_write_time(name, fs::file_time_type::clock::now() + std::chrono::hours(24 * 365));
}

std::set<std::string> partFiles(const std::string& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
        std::string name = e.path().filename().string();
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) names.insert(name);
    }
    return names;
}

FILE* startProcess(const std::string& command) {
#ifdef _WIN32
    return _popen(command.c_str(), "r");
#else
    return popen(command.c_str(), "r");
#endif
}

int endProcess(FILE* process) {
#ifdef _WIN32
    return _pclose(process);
#else
    return pclose(process);
#endif
}

int importRounds(int rounds) {
    int wrong = 0;
    for (int i = 0; i < rounds; ++i)
        if (zezavaImportWhiteList("127.0.0.2", "list.csv") != DURIRERA_E_NO_CAMERA) ++wrong;
    return wrong;
}

class PartFileTest : public LibraryTest {};

// The other process of the test below: it runs only when that test starts
// it (the folder in kPeerFolder) and prints how many imports went wrong.
TEST(PartFilePeer, ImportsTheSharedListWhenStartedByTheTestBelow) {
    const char* folder = std::getenv(kPeerFolder);
    if (folder == nullptr) GTEST_SKIP() << "runs as the second process of TwoProcessesConvertingOneList";
    ASSERT_EQ(platSetCurrentFolder(folder), PLAT_OK);
    ASSERT_EQ(zezavaEnableSaveLog(1, 5, 7, folder), 2);
    std::printf("peer wrong: %d\n", importRounds(kRounds));
}

TEST_F(PartFileTest, TwoProcessesConvertingOneListNeverShareAFile) {
    std::string csv = csvOfRows(3000);
    writeCsvFromTheFuture("list.csv", csv);
    char error[WHITELIST_ERROR_SIZE] = "";
    ASSERT_EQ(convertWhiteListFile("list.csv", "expected.txt", error), 0);
    std::string expected = readFile("expected.txt");

    char self[1024];
    ASSERT_GT(platExecutablePath(self, sizeof self), 0);
    std::string command = std::string("\"") + self + "\" --gtest_filter=PartFilePeer.* 2>&1";
    setVariable(kPeerFolder, folder.c_str());  // the peer inherits it
    FILE* peer = startProcess(command);
    setVariable(kPeerFolder, "");
    ASSERT_NE(peer, nullptr);
    int wrong = importRounds(kRounds);
    std::string peerOutput;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, peer) != nullptr) peerOutput += buffer;
    EXPECT_EQ(endProcess(peer), 0) << peerOutput;

    EXPECT_EQ(wrong, 0) << "an import of this process failed: its file was taken by the other";
    EXPECT_NE(peerOutput.find("peer wrong: 0\n"), std::string::npos) << peerOutput;
    EXPECT_EQ(readFile("list.txt"), expected);
    EXPECT_TRUE(partFiles(folder).empty());
}

#ifndef _WIN32
TEST_F(PartFileTest, APlantedLinkIsNeverFollowed) {
    writeCsvFromTheFuture("list.csv", csvOfRows(3));
    writeFile("victim", "keep me");
    // Links of the names a counter would give, and of a few more.
    for (int n = 0; n < 50; ++n) fs::create_symlink(folder + "/victim", "list.txt." + std::to_string(n) + ".part");
    fs::create_symlink(folder + "/victim", "list.txt.part");
    EXPECT_EQ(zezavaImportWhiteList("127.0.0.2", "list.csv"), DURIRERA_E_NO_CAMERA) << "converted; no camera";
    EXPECT_EQ(readFile("victim"), "keep me");
    EXPECT_EQ(partFiles(folder).size(), 51u) << "only the planted links are left";
    for (const std::string& name : partFiles(folder)) EXPECT_TRUE(fs::is_symlink(name)) << name;
    EXPECT_NE(readFile("list.txt").find("|A10002|"), std::string::npos);
}
#endif

TEST_F(PartFileTest, NewFilesAreExclusiveAndTheirNamesUnforeseeable) {
    std::string stem = folder + platPathSeparatorText + "list.txt";
    std::set<std::string> names;
    for (int i = 0; i < 64; ++i) {
        char path[512];
        FILE* file = nullptr;
        ASSERT_EQ(platCreateUniqueFile(stem.c_str(), ".part", path, sizeof path, &file), PLAT_OK);
        std::fputs("x", file);
        std::fclose(file);
        std::string name = path;
        ASSERT_EQ(name.size(), stem.size() + 1 + 16 + 5) << name;
        EXPECT_EQ(name.compare(0, stem.size() + 1, stem + "."), 0) << name;
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef", stem.size() + 1), stem.size() + 17) << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 64u);
    EXPECT_EQ(partFiles(folder).size(), 64u);
    // A name that does not fit the buffer creates nothing.
    char small[8];
    FILE* file = nullptr;
    EXPECT_EQ(platCreateUniqueFile(stem.c_str(), ".part", small, sizeof small, &file), PLAT_E_OTHER);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(partFiles(folder).size(), 64u);
}

}  // namespace
