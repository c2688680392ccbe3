// Version texts of any bytes: parseVersionText and versionNumber must give
// a defined result, keep their fields terminated and never overrun.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dialogue/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 24) size = 24;
    char text[25];
    std::memcpy(text, data, size);
    text[size] = '\0';

    VersionInfo info;
    std::memset(&info, 0x5A, sizeof info);
    int result = parseVersionText(text, &info);
    if (std::memchr(info.modelText, 0, sizeof info.modelText) == nullptr) std::abort();
    if (std::memchr(info.numberText, 0, sizeof info.numberText) == nullptr) std::abort();
    if (result == -1 && (info.kind != VERSION_OTHER || info.versionNumber != 0)) std::abort();
    if (result == 0 && info.kind == VERSION_IPC_CHARGE &&
        info.versionNumber != versionNumber(info.modelText, info.numberText))
        std::abort();

    // The same bytes straight in as model and number, cut anywhere.
    size_t cut = size > 0 ? data[0] % (size + 1) : 0;
    char model[25];
    std::memcpy(model, text, cut);
    model[cut] = '\0';
    (void)versionNumber(model, text + cut);
    (void)versionNumber(text, text);
    return 0;
}
