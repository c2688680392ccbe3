// zezavaEnableSaveLog: threshold, source filter and folder of the log.
#include <cstring>

#include "DURIRera.h"
#include "log/log.h"
#include "log/log_settings.h"
#include "platform/ini.h"
#include "platform/platform.h"

// Takes folderText as the log folder and creates it (one level).
static int takeFolder(const char* folderText, int result) {
    setLogFolder(folderText);
    platCreateFolder(folderText);
    return result;
}

extern "C" DURIRERA_API int DURIRERA_CALL zezavaEnableSaveLog(int enable, int level, int sourceFilter,
                                                              const char* folder) {
    if (enable < 0) return DURIRERA_OK;
    if (enable == 0) {
        // No line has a level below 1, so threshold 0 stops every line.
        setLogLevel(0);
        return DURIRERA_OK;
    }
    if (static_cast<unsigned>(level) > 7u) return DURIRERA_E_LOG_LEVEL;
    if (static_cast<unsigned>(sourceFilter) > 7u) return DURIRERA_E_LOG_SOURCES;
    setLogLevelAndFilter(level, sourceFilter);

    char text[LOG_FOLDER_SIZE];
    if (folder != nullptr && folder[0] != '\0') {
        if (!platFolderExists(folder)) return DURIRERA_E_FOLDER_MISSING;
        if (joinLogFolder(folder, text, sizeof text) != 0) return DURIRERA_E_FOLDER_TOO_LONG;
        return takeFolder(text, DURIRERA_FOLDER_GIVEN);
    }

    char value[1024];
    if (iniReadString(CONFIG_FILE_PATH, "path:logpath", value, sizeof value) == INI_OK && value[0] != '\0' &&
        joinLogFolder(value, text, sizeof text) == 0 && platFolderExists(value))
        return takeFolder(text, DURIRERA_FOLDER_CONFIG);

    if (defaultLogFolder(text, sizeof text) != 0) return DURIRERA_E_FOLDER_TOO_LONG;
    return takeFolder(text, DURIRERA_FOLDER_BESIDE_EXE);
}
