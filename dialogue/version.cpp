// Firmware version texts: their form, model letter and version number.
//
// A text is "IPC_Charge_<model>_<number>" or one of the dotted forms
// "PCD.", "PCI.", "PCC." followed by two skipped fields, the model field
// and the number ("PCD.1.2.A.4.0": model "A", number "4.0").
#include "dialogue/version.h"

#include <cstring>

namespace {

const char ipcPrefix[] = "IPC_Charge_";
enum { IPC_PREFIX_LENGTH = sizeof ipcPrefix - 1, DOTTED_PREFIX_LENGTH = 4 };

struct DottedPrefix {
    const char* text;
    VersionKind kind;
};
const DottedPrefix dottedPrefixes[] = {
    {"PCD.", VERSION_PCD},
    {"PCI.", VERSION_PCI},
    {"PCC.", VERSION_PCC},
};

// Copies text[from, to) into a field of VERSION_TEXT_MAX + 1 bytes.
void copyField(char* field, const char* from, const char* to) {
    size_t length = static_cast<size_t>(to - from);
    if (length > VERSION_TEXT_MAX) length = VERSION_TEXT_MAX;
    std::memcpy(field, from, length);
    field[length] = '\0';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads one run of decimal digits at *p and moves *p past it. The value is
// kept modulo 2^32, so a run of any length gives a defined number.
bool readDigitRun(const char** p, uint32_t* value) {
    const char* start = *p;
    uint32_t v = 0;
    while (isDigit(**p)) {
        v = v * 10u + static_cast<uint32_t>(**p - '0');
        ++*p;
    }
    *value = v;
    return *p != start;
}

// Model letters and what each adds: `low` below 0x20000, `high` above.
struct ModelAdjustment {
    char letter;
    uint32_t low;
    uint32_t high;
};
const ModelAdjustment modelAdjustments[] = {
    {'A', 0, 0},
    {'B', 0x20100u, 0x20000u},
    {'C', 0x20300u, 0x20000u},
    {'D', 0x20300u, 0x20000u},
    {'E', 0x20B00u, 0x20000u},
    {'G', 0x20D00u, 0x20000u},
};

}  // namespace

uint32_t versionNumber(const char* modelText, const char* numberText) {
    const char* p = numberText != nullptr ? numberText : "";
    uint32_t major = 0;
    if (!readDigitRun(&p, &major)) return 0xFFFFFFFFu;
    uint32_t value;
    if (*p == '\0') {
        value = major << 16;
    } else {
        ++p;  // whatever ended the first run
        uint32_t minor = 0;
        if (!readDigitRun(&p, &minor)) return 0xFFFFFFFFu;
        value = (major << 16) | (minor << 8);
        if (*p >= 'A' && *p <= 'Z') value |= static_cast<uint32_t>(*p - 'A' + 1);
    }
    if (value == 0) return 0;
    char model = modelText != nullptr ? modelText[0] : '\0';
    for (const ModelAdjustment& m : modelAdjustments) {
        if (m.letter == model) return value + (value < 0x20000u ? m.low : m.high);
    }
    return 0;  // 'F', any other letter, or no model
}

int parseVersionText(const char* text, VersionInfo* info) {
    info->kind = VERSION_OTHER;
    info->modelText[0] = '\0';
    info->numberText[0] = '\0';
    info->versionNumber = 0;
    if (text == nullptr) return -1;
    // Only the first 18 characters count.
    char own[VERSION_TEXT_MAX + 1];
    size_t length = 0;
    while (length < VERSION_TEXT_MAX && text[length] != '\0') ++length;
    std::memcpy(own, text, length);
    own[length] = '\0';
    const char* end = own + length;

    if (std::strncmp(own, ipcPrefix, IPC_PREFIX_LENGTH) == 0) {
        info->kind = VERSION_IPC_CHARGE;
        const char* model = own + IPC_PREFIX_LENGTH;
        const char* bar = std::strchr(model, '_');
        copyField(info->modelText, model, bar != nullptr ? bar : end);
        if (bar != nullptr) copyField(info->numberText, bar + 1, end);
        info->versionNumber = versionNumber(info->modelText, info->numberText);
        return 0;
    }
    for (const DottedPrefix& d : dottedPrefixes) {
        if (std::strncmp(own, d.text, DOTTED_PREFIX_LENGTH) != 0) continue;
        info->kind = d.kind;
        const char* first = own + DOTTED_PREFIX_LENGTH;
        const char* second = std::strchr(first, '.');
        const char* third = second != nullptr ? std::strchr(second + 1, '.') : nullptr;
        // Fewer than three fields: a text without a model carries no
        // version at all, and the gate refuses it (PCC aside).
        if (third == nullptr) return 0;
        const char* model = third + 1;
        const char* stop = std::strchr(model, '.');
        copyField(info->modelText, model, stop != nullptr ? stop : end);
        if (stop != nullptr) copyField(info->numberText, stop + 1, end);
        info->versionNumber = versionNumber(info->modelText, info->numberText);
        return 0;
    }
    return -1;
}
