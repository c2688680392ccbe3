// ConfigA.ini through the Win32 profile-string API.
//
// Why this file exists: the library reads its configuration with iniparser,
// and Windows builds use iniparser too wherever CMake finds it (an
// integrator with vcpkg has it). A MinGW cross build on Debian cannot have
// it: Debian ships iniparser only for Linux, and no one else's source is
// copied into this repository. This adapter gives those builds the same
// "section:key" lookups, case-insensitive, with values kept as the file's
// bytes (GBK). Like iniparser it cuts an inline comment (';' or '#') off a
// value and trims blanks. Unlike iniparser it cannot tell a malformed file
// from one without the key (both give INI_E_KEY; callers treat them alike),
// and it cuts a quoted value at a ';' or '#' inside the quotes too.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/ini.h"
#include "platform/platform.h"

// Returned for an absent key; no value in a file can hold these bytes.
static const char ABSENT[] = "\x01\x02<absent>\x02\x01";

int iniReadString(const char* path, const char* sectionKey, char* out, int outSize) {
    if (outSize <= 0) return INI_E_TOO_LONG;
    out[0] = '\0';
    if (!platPathExists(path)) return INI_E_FILE;
    // A bare or relative name is looked up in the Windows folder; the full
    // path keeps it where the caller means (the current folder).
    char fullPath[1024];
    DWORD pathLength = GetFullPathNameA(path, sizeof fullPath, fullPath, nullptr);
    if (pathLength == 0 || pathLength >= sizeof fullPath) return INI_E_FILE;

    const char* colon = std::strchr(sectionKey, ':');
    if (colon == nullptr || colon == sectionKey || colon[1] == '\0') return INI_E_KEY;
    std::vector<char> section(sectionKey, colon);
    section.push_back('\0');
    const char* key = colon + 1;

    // Room for the longest line iniparser reads, and for outSize itself.
    size_t size = (outSize > 1024 ? static_cast<size_t>(outSize) : 1024) + sizeof ABSENT + 2;
    std::vector<char> value(size);
    DWORD n = GetPrivateProfileStringA(section.data(), key, ABSENT, value.data(), static_cast<DWORD>(size),
                                       fullPath);
    if (std::strcmp(value.data(), ABSENT) == 0) return INI_E_KEY;
    // GBK trail bytes never take the values of ';' or '#'.
    size_t length = std::strcspn(value.data(), ";#");
    bool cut = length < n;
    if (!cut && n + 1 >= size) return INI_E_TOO_LONG;  // the API truncated it
    while (length > 0 && (value[length - 1] == ' ' || value[length - 1] == '\t')) --length;
    if (length + 1 > static_cast<size_t>(outSize)) return INI_E_TOO_LONG;
    std::memcpy(out, value.data(), length);
    out[length] = '\0';
    return INI_OK;
}
