// What the upload and the check share: the limits of a white list's path
// and the .txt path a CSV converts into.
#ifndef DURIRERA_IMPORT_H
#define DURIRERA_IMPORT_H

#include <cstddef>

enum { WHITELIST_PATH_MAX_LENGTH = 1023, WHITELIST_TXT_PATH_MAX_LENGTH = 199 };

// The .txt path of a CSV: the file name (what follows the last separator)
// cut at its last '.', then ".txt"; a file name without '.' keeps it whole
// and gets ".txt" appended. A dot in a folder name never counts; the folder
// part is found GBK-aware (platFolderOfPath). False when the result would
// pass 199 bytes.
bool derivedWhiteListTxtPath(const char* path, char* out, size_t outSize);

#endif
