// ConfigA.ini through iniparser.
#include <cstring>

#include <iniparser.h>

#include "platform/ini.h"
#include "platform/platform.h"

// Parses the file afresh for each lookup, so an edit shows at the next one, and copies the value
// out before the dictionary that owns it is freed.
int iniReadString(const char* path, const char* sectionKey, char* out, int outSize) {
    out[0] = '\0';
    // iniparser_load prints to stderr about files it cannot open; test first.
    if (!platPathExists(path)) return INI_E_FILE;
    dictionary* dict = iniparser_load(path);
    if (dict == nullptr) return INI_E_FILE;
    const char* value = iniparser_getstring(dict, sectionKey, nullptr);
    int result = INI_E_KEY;
    if (value != nullptr) {
        size_t n = std::strlen(value);
        // The NUL counts: with outSize 16, a value of 15 bytes fits and one of 16 does not.
        if (n + 1 > static_cast<size_t>(outSize)) {
            result = INI_E_TOO_LONG;
        } else {
            std::memcpy(out, value, n + 1);
            result = INI_OK;
        }
    }
    iniparser_freedict(dict);
    return result;
}
