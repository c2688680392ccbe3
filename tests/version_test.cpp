// Version texts: their form, model and number, and what the gate makes of
// them (PCC always passes; every other form needs 0x40000 or more).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dialogue/version.h"

namespace {

bool gatePasses(const VersionInfo& info) {
    return info.kind == VERSION_PCC || info.versionNumber >= VERSION_GATE_MINIMUM;
}

struct ParseCase {
    const char* text;
    int result;
    VersionKind kind;
    const char* model;
    const char* number;
    uint32_t versionNumber;
    bool admitted;
};

const ParseCase parseCases[] = {
    {"IPC_Charge_A_4.0", 0, VERSION_IPC_CHARGE, "A", "4.0", 0x40000, true},
    {"IPC_Charge_A_3.9", 0, VERSION_IPC_CHARGE, "A", "3.9", 0x30900, false},
    {"IPC_Charge_B_2.1", 0, VERSION_IPC_CHARGE, "B", "2.1", 0x40100, true},
    {"IPC_Charge_B_1.9", 0, VERSION_IPC_CHARGE, "B", "1.9", 0x30A00, false},
    {"IPC_Charge_C_1.2E", 0, VERSION_IPC_CHARGE, "C", "1.2E", 0x30505, false},
    {"IPC_Charge_F_9.9", 0, VERSION_IPC_CHARGE, "F", "9.9", 0, false},
    // No number at all: unreadable, and an unreadable number passes.
    {"IPC_Charge_A", 0, VERSION_IPC_CHARGE, "A", "", 0xFFFFFFFF, true},
    {"IPC_Charge_", 0, VERSION_IPC_CHARGE, "", "", 0xFFFFFFFF, true},
    {"IPC_Charge_A_", 0, VERSION_IPC_CHARGE, "A", "", 0xFFFFFFFF, true},
    {"IPC_Charge_A_x.1", 0, VERSION_IPC_CHARGE, "A", "x.1", 0xFFFFFFFF, true},
    {"IPC_Charge_A_4.", 0, VERSION_IPC_CHARGE, "A", "4.", 0xFFFFFFFF, true},
    // A major number alone; the model's adjustment over 0x20000.
    {"IPC_Charge_A_4", 0, VERSION_IPC_CHARGE, "A", "4", 0x40000, true},
    {"IPC_Charge_D_1.0", 0, VERSION_IPC_CHARGE, "D", "1.0", 0x30300, false},
    {"IPC_Charge_E_1.5", 0, VERSION_IPC_CHARGE, "E", "1.5", 0x31000, false},
    {"IPC_Charge_E_2.0", 0, VERSION_IPC_CHARGE, "E", "2.0", 0x40000, true},
    {"IPC_Charge_G_1.3", 0, VERSION_IPC_CHARGE, "G", "1.3", 0x31000, false},
    {"IPC_Charge_G_2.0", 0, VERSION_IPC_CHARGE, "G", "2.0", 0x40000, true},
    {"IPC_Charge_H_9.9", 0, VERSION_IPC_CHARGE, "H", "9.9", 0, false},
    {"IPC_Charge_a_9.9", 0, VERSION_IPC_CHARGE, "a", "9.9", 0, false},
    // Parts are ORed, not added: 4.255 sets bits 8-15 only.
    {"IPC_Charge_A_4.255", 0, VERSION_IPC_CHARGE, "A", "4.255", 0x4FF00, true},
    {"IPC_Charge_A_0.0", 0, VERSION_IPC_CHARGE, "A", "0.0", 0, false},
    // Only the letter right after the minor number counts.
    {"IPC_Charge_A_3.9Z", 0, VERSION_IPC_CHARGE, "A", "3.9Z", 0x3091A, false},
    {"IPC_Charge_A_3.9aB", 0, VERSION_IPC_CHARGE, "A", "3.9aB", 0x30900, false},
    {"IPC_Charge_A_3.9.7", 0, VERSION_IPC_CHARGE, "A", "3.9.7", 0x30900, false},
    // Dotted forms: two skipped fields, the model, then the number.
    {"PCD.1.2.A.4.0", 0, VERSION_PCD, "A", "4.0", 0x40000, true},
    {"PCI.x.y.B.2.1", 0, VERSION_PCI, "B", "2.1", 0x40100, true},
    {"PCI.1.2.A.3.9", 0, VERSION_PCI, "A", "3.9", 0x30900, false},
    {"PCD.1.2", 0, VERSION_PCD, "", "", 0, false},
    {"PCD.", 0, VERSION_PCD, "", "", 0, false},
    {"PCD.1.2.A", 0, VERSION_PCD, "A", "", 0xFFFFFFFF, true},
    // PCC passes whatever its number says.
    {"PCC.1.2.F.1.0", 0, VERSION_PCC, "F", "1.0", 0, true},
    {"PCC.", 0, VERSION_PCC, "", "", 0, true},
    // Other forms: none of the prefixes (compared case-sensitively).
    {"XYZ", -1, VERSION_OTHER, "", "", 0, false},
    {"", -1, VERSION_OTHER, "", "", 0, false},
    {"ipc_charge_A_4.0", -1, VERSION_OTHER, "", "", 0, false},
    {"PCD_1.2.A.4.0", -1, VERSION_OTHER, "", "", 0, false},
};

TEST(VersionText, ParsesEveryFormAndGatesIt) {
    for (const ParseCase& c : parseCases) {
        SCOPED_TRACE(c.text);
        VersionInfo info;
        std::memset(&info, 0x55, sizeof info);
        EXPECT_EQ(parseVersionText(c.text, &info), c.result);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_STREQ(info.modelText, c.model);
        EXPECT_STREQ(info.numberText, c.number);
        EXPECT_EQ(info.versionNumber, c.versionNumber);
        EXPECT_EQ(gatePasses(info), c.admitted);
    }
}

TEST(VersionText, LooksAtEighteenCharactersOnly) {
    // 18 characters end after "4.0"; what follows is never seen.
    VersionInfo info;
    ASSERT_EQ(parseVersionText("IPC_Charge_A_4.0xyZZZZ", &info), 0);
    EXPECT_STREQ(info.numberText, "4.0xy");
    EXPECT_EQ(info.versionNumber, 0x40000u);
    ASSERT_EQ(parseVersionText("IPC_Charge_ABCDEFGHIJ_4.0", &info), 0);
    EXPECT_STREQ(info.modelText, "ABCDEFG");
    EXPECT_STREQ(info.numberText, "");
}

struct NumberCase {
    const char* model;
    const char* number;
    uint32_t expected;
};

TEST(VersionNumber, FollowsItsSteps) {
    const NumberCase cases[] = {
        {"A", "4.0", 0x40000},   {"A", "1.2E", 0x10205},    {"C", "1.2E", 0x30505},
        {"B", "1.9", 0x30A00},   {"B", "2.1", 0x40100},     {"A", "1-2", 0x10200},  // any character ends the first run
        {"A", "", 0xFFFFFFFF},   {"F", "", 0xFFFFFFFF},                             // unreadable comes before the model
        {"A", ".1", 0xFFFFFFFF}, {"A", "1..2", 0xFFFFFFFF}, {"", "4.0", 0},
        {"F", "9.9", 0},         {"B", "0.0", 0},  // zero stays zero whatever the model
        {"B", "1.255", 0x40000},                   // 0x1FF00 is still low: + 0x20100
        {"Ax", "4.0", 0x40000},                    // only the first character of the model
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " / " + c.number);
        EXPECT_EQ(versionNumber(c.model, c.number), c.expected);
    }
}

TEST(VersionNumber, LongDigitRunsGiveADefinedNumber) {
    // Runs are read modulo 2^32 and shifted within 32 bits.
    EXPECT_EQ(versionNumber("A", "65540.0"), 0x40000u);  // 65540 = 0x10004
    EXPECT_EQ(versionNumber("A", "4294967296.0"), 0u);   // 2^32 wraps to 0
    std::string run(5000, '9');
    EXPECT_EQ(versionNumber("A", (run + ".1").c_str()) & 0xFFFFu, 0x0100u);
    EXPECT_EQ(versionNumber("A", ("4." + run + "Q").c_str()) & 0xFFu, 17u);
}

TEST(VersionText, NullsAreHarmless) {
    VersionInfo info;
    EXPECT_EQ(parseVersionText(nullptr, &info), -1);
    EXPECT_EQ(info.kind, VERSION_OTHER);
    EXPECT_EQ(info.versionNumber, 0u);
    EXPECT_EQ(versionNumber(nullptr, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(versionNumber(nullptr, "4.0"), 0u);
}

}  // namespace
