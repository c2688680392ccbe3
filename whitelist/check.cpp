// zezavaCheckWhiteList: the upload's conversion of a CSV, with nothing sent
// and no file written.
#include <cstring>

#include "DURIRera.h"
#include "platform/platform.h"
#include "whitelist/convert.h"
#include "whitelist/import.h"

namespace {

// Copies text without its line end into message[size], cut before a GBK
// character that would not fit whole.
void copyMessage(const char* text, char* message, int size) {
    if (message == nullptr || size <= 0) return;
    size_t room = static_cast<size_t>(size) - 1;
    size_t n = 0;
    while (text[n] != '\0' && text[n] != '\n') {
        size_t width = static_cast<unsigned char>(text[n]) >= 0x81 && text[n + 1] != '\0' ? 2 : 1;
        if (n + width > room) break;
        n += width;
    }
    std::memcpy(message, text, n);
    message[n] = '\0';
}

}  // namespace

extern "C" DURIRERA_API int DURIRERA_CALL zezavaCheckWhiteList(const char* csvPath, char* message, int messageSize) {
    copyMessage("", message, messageSize);
    // The upload's own checks of the path, in its order.
    if (csvPath == nullptr || std::strlen(csvPath) > WHITELIST_PATH_MAX_LENGTH) return DURIRERA_E_ARGUMENT;
    if (platPathExists(csvPath) != 1 || platFolderExists(csvPath) == 1) return DURIRERA_E_ARGUMENT;
    if (std::strstr(csvPath, ".csv") == nullptr) return DURIRERA_E_WHITELIST_TYPE;
    char txtPath[WHITELIST_TXT_PATH_MAX_LENGTH + 1];
    if (!derivedWhiteListTxtPath(csvPath, txtPath, sizeof txtPath)) return DURIRERA_E_ARGUMENT;
    // "list.csv.txt" is the list itself: an upload sends it unconverted.
    if (std::strcmp(txtPath, csvPath) == 0) return DURIRERA_OK;
    char errorText[WHITELIST_ERROR_SIZE] = "";
    int r = checkWhiteListFile(csvPath, errorText);
    if (r != 0) copyMessage(errorText, message, messageSize);
    return r;
}
