// zezavaEnableSaveImage: switches the picture archive on or off and names
// its root. The root is used as a prefix as it stands: a folder given
// without a final separator puts the tree beside it ("/pics" gives
// "/picsCaptureImage/...").
#include <cstring>

#include "DURIRera.h"
#include "platform/ini.h"
#include "platform/platform.h"
#include "results/archive.h"

enum { IMAGE_FOLDER_TEXT_MAX = IMAGE_FOLDER_SIZE - 2 };  // 198 characters

extern "C" DURIRERA_API int DURIRERA_CALL zezavaEnableSaveImage(int enable, const char* folder) {
    if (enable <= 0) {
        setImageFolder("");
        return DURIRERA_OK;
    }
    if (folder != nullptr && folder[0] != '\0') {  // "" names no folder, as for the log
        if (!platFolderExists(folder)) return DURIRERA_E_FOLDER_MISSING;
        if (std::strlen(folder) > IMAGE_FOLDER_TEXT_MAX) return DURIRERA_E_FOLDER_TOO_LONG;
        setImageFolder(folder);
        return DURIRERA_FOLDER_GIVEN;
    }

    char value[1024];
    if (iniReadString(CONFIG_FILE_PATH, "path:imgpath", value, sizeof value) == INI_OK &&
        std::strlen(value) <= IMAGE_FOLDER_TEXT_MAX && platFolderExists(value)) {
        setImageFolder(value);
        return DURIRERA_FOLDER_CONFIG;
    }

    char executable[1024];
    char own[1024];
    if (platExecutablePath(executable, sizeof executable) < 0) return DURIRERA_E_FOLDER_TOO_LONG;
    if (platFolderOfPath(executable, own, sizeof own) < 0) return DURIRERA_E_FOLDER_TOO_LONG;
    if (std::strlen(own) > IMAGE_FOLDER_TEXT_MAX) return DURIRERA_E_FOLDER_TOO_LONG;
    setImageFolder(own);
    return DURIRERA_FOLDER_BESIDE_EXE;
}
