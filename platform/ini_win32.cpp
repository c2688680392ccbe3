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
#include <cwchar>
#include <vector>

#include "platform/ini.h"
#include "platform/platform.h"

// Returned for an absent key; no value in a file can hold these bytes.
static const wchar_t ABSENT[] = L"\x01\x02<absent>\x02\x01";

// The path is GBK (code page 936), like every path of the library; it is
// used wide, so the system code page does not change which file is read.
// The profile API reads a file without a byte-order mark in the system code
// page and the value goes back through the same code page, so the value is
// the file's bytes, as the narrow API gives them.
int iniReadString(const char* path, const char* sectionKey, char* out, int outSize) {
    if (outSize <= 0) return INI_E_TOO_LONG;
    out[0] = '\0';
    if (!platPathExists(path)) return INI_E_FILE;
    wchar_t widePath[1024];
    if (MultiByteToWideChar(936, 0, path, -1, widePath, 1024) <= 0) return INI_E_FILE;
    // A bare or relative name is looked up in the Windows folder; the full
    // path keeps it where the caller means (the current folder).
    wchar_t fullPath[1024];
    DWORD pathLength = GetFullPathNameW(widePath, 1024, fullPath, nullptr);
    if (pathLength == 0 || pathLength >= 1024) return INI_E_FILE;

    const char* colon = std::strchr(sectionKey, ':');
    if (colon == nullptr || colon == sectionKey || colon[1] == '\0') return INI_E_KEY;
    // Section and key names are ASCII.
    std::vector<wchar_t> section(sectionKey, colon);
    section.push_back(L'\0');
    std::vector<wchar_t> key(colon + 1, colon + 1 + std::strlen(colon + 1));
    key.push_back(L'\0');

    // Room for the longest line iniparser reads, and for outSize itself.
    size_t size = (outSize > 1024 ? static_cast<size_t>(outSize) : 1024) + sizeof ABSENT / sizeof ABSENT[0] + 2;
    std::vector<wchar_t> wideValue(size);
    DWORD n = GetPrivateProfileStringW(section.data(), key.data(), ABSENT, wideValue.data(), static_cast<DWORD>(size),
                                       fullPath);
    if (std::wcscmp(wideValue.data(), ABSENT) == 0) return INI_E_KEY;
    // A wide character takes at most three bytes in any system code page.
    std::vector<char> value(3 * size + 1);
    if (WideCharToMultiByte(CP_ACP, 0, wideValue.data(), -1, value.data(), static_cast<int>(value.size()), nullptr,
                            nullptr) <= 0)
        return INI_E_TOO_LONG;
    // GBK trail bytes never take the values of ';' or '#'.
    size_t length = std::strcspn(value.data(), ";#");
    bool cut = length < std::strlen(value.data());
    if (!cut && n + 1 >= size) return INI_E_TOO_LONG;  // the API truncated it
    while (length > 0 && (value[length - 1] == ' ' || value[length - 1] == '\t')) --length;
    if (length + 1 > static_cast<size_t>(outSize)) return INI_E_TOO_LONG;
    std::memcpy(out, value.data(), length);
    out[length] = '\0';
    return INI_OK;
}
