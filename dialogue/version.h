// Firmware version texts and the number the version gate compares.
#ifndef DURIRERA_VERSION_H
#define DURIRERA_VERSION_H

#include <cstdint>

enum VersionKind { VERSION_IPC_CHARGE = 0, VERSION_PCD, VERSION_PCI, VERSION_PCC, VERSION_OTHER };

enum { VERSION_TEXT_MAX = 18 };

struct VersionInfo {
    VersionKind kind;
    char modelText[VERSION_TEXT_MAX + 1];
    char numberText[VERSION_TEXT_MAX + 1];
    uint32_t versionNumber;
};

// The gate admits a camera whose number is at least this (PCC: always).
enum : uint32_t { VERSION_GATE_MINIMUM = 0x40000u };

// text: NUL-terminated, at most 18 characters are looked at. 0, or -1 for a
// text without a known prefix (kind other, number 0).
int parseVersionText(const char* text, VersionInfo* info);
uint32_t versionNumber(const char* modelText, const char* numberText);

#endif
