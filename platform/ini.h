// ConfigA.ini lookups ("section:key", case-insensitive).
//
// Linux (and Windows builds where CMake finds iniparser) read the file with
// iniparser. ini_win32.cpp is the Windows fallback over the profile-string
// API, for MinGW builds that have no iniparser.
#ifndef DURIRERA_INI_H
#define DURIRERA_INI_H

// The configuration file, in the process's current working directory.
#define CONFIG_FILE_PATH "./ConfigA.ini"

enum { INI_OK = 0, INI_E_FILE = -1, INI_E_KEY = -2, INI_E_TOO_LONG = -3 };

// Looks sectionKey up in the INI file at path and copies its value into
// out[outSize]. INI_OK, INI_E_FILE (missing or unparsable), INI_E_KEY
// (absent), INI_E_TOO_LONG (the value does not fit; out is empty).
int iniReadString(const char* path, const char* sectionKey, char* out, int outSize);

#endif
