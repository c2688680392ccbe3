// The white-list exports: upload, progress query, callback registration.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "DURIRera.h"
#include "log/log.h"
#include "platform/platform.h"
#include "table/callbacks.h"
#include "table/client_table.h"
#include "whitelist/convert.h"
#include "whitelist/import.h"
#include "whitelist/list_buffer.h"
#include "whitelist/transfer.h"

bool derivedWhiteListTxtPath(const char* path, char* out, size_t outSize) {
    char folder[WHITELIST_PATH_MAX_LENGTH + 1];
    int folderLength = platFolderOfPath(path, folder, sizeof folder);
    if (folderLength < 0) return false;  // longer than any path taken
    const char* dot = std::strrchr(path + folderLength, '.');
    size_t stem = dot != nullptr ? static_cast<size_t>(dot - path) : std::strlen(path);
    if (stem + 4 > WHITELIST_TXT_PATH_MAX_LENGTH || stem + 5 > outSize) return false;
    std::memcpy(out, path, stem);
    std::memcpy(out + stem, ".txt", 5);
    return true;
}

namespace {

enum { PATH_MAX_LENGTH = WHITELIST_PATH_MAX_LENGTH, TXT_PATH_MAX_LENGTH = WHITELIST_TXT_PATH_MAX_LENGTH };

// A CSV is converted when its .txt is missing or not newer than the CSV
// (modification times count whole seconds, so a .txt of the same second
// may predate the CSV's last change).
bool needsConversion(const char* csvPath, const char* txtPath) {
    if (platPathExists(txtPath) != 1) return true;
    int64_t csvTime = platFileModifiedTime(csvPath);
    int64_t txtTime = platFileModifiedTime(txtPath);
    return csvTime < 0 || txtTime < 0 || csvTime >= txtTime;
}

// Converts into a file of its own beside the .txt and puts it in the .txt's
// place only when the whole list converted: a failed conversion leaves an
// existing .txt exactly as it was (the cameras' last good list) and leaves
// nothing else behind. Its message goes to the log. 0 or the converter's
// result.
static_assert(WHITELIST_ROW_FAILED == DURIRERA_E_WHITELIST_ROW, "the converter's row result is the export's");

int convertBeside(const char* csvPath, const char* txtPath) {
    // The converted list is written to a new file of a name nobody can
    // foresee, created exclusively (a planted link is never followed, and
    // two conversions of one CSV never share a file).
    char partPath[TXT_PATH_MAX_LENGTH + 32];
    char errorText[WHITELIST_ERROR_SIZE] = "";
    FILE* out = nullptr;
    int r = WHITELIST_FILE_ERROR;
    if (platCreateUniqueFile(txtPath, ".part", partPath, sizeof partPath, &out) != PLAT_OK) {
        std::snprintf(errorText, sizeof errorText, "%s", "txt 文件打开错误\n");
        writeLogLine(LOG_ERROR, LOG_SERVER, "%s", errorText);
        return r;
    }
    r = convertWhiteListInto(csvPath, out, errorText);
    if (r == 0 && platReplaceFile(partPath, txtPath) != PLAT_OK) {
        std::snprintf(errorText, sizeof errorText, "%s", "txt 文件写入错误\n");
        r = WHITELIST_FILE_ERROR;
    }
    if (r == 0) return 0;
    platRemoveFile(partPath);
    writeLogLine(LOG_ERROR, LOG_SERVER, "%s", errorText);
    return r;
}

void logStarted(const char* name, const char* path) {
    writeLogLine(LOG_INFO, LOG_SERVER, "%s调用zezavaImportWhiteList(code:151)[白名单文件:%s]\n", name, path);
}

int importToOne(const char* key, const char* path, const char* txtPath) {
    // Read whole before any lock is taken: under tableLock an upload only
    // moves the list into the slot.
    WhiteListBuffer* list = nullptr;
    int loaded = loadWhiteList(txtPath, &list);
    WhiteListBuffer* previous = nullptr;
    platMutexLock(&tableLock);
    ClientSlot* slot = findAdmittedCamera_locked(key);
    int r = slot == nullptr ? DURIRERA_E_NO_CAMERA : loaded;
    if (slot != nullptr && loaded == 0) {
        startWhiteListTransfer_locked(slot, list, &previous);
        list = nullptr;
    } else if (slot != nullptr) {
        clearWhiteListTransfer_locked(slot, &previous);
    }
    platMutexUnlock(&tableLock);
    releaseWhiteList(previous);
    releaseWhiteList(list);
    if (r == DURIRERA_E_NO_CAMERA)
        writeLogLine(LOG_ERROR, LOG_SERVER, "%s调用zezavaImportWhiteList 返回值 -2：未能获取该IP相关网络信息\n", key);
    if (r != 0) return r;
    logStarted(key, path);
    return DURIRERA_OK;
}

int importToAll(const char* path, const char* txtPath) {
    static_assert(sizeof(SlotIdentity::ipText) == 16, "camera names are at most 15 bytes");
    WhiteListBuffer* list = nullptr;
    int loaded = loadWhiteList(txtPath, &list);
    WhiteListBuffer* previous[CLIENT_TABLE_SIZE];
    int previousCount = 0;
    char started[CLIENT_TABLE_SIZE][16];
    int startedCount = 0;
    bool any = false;
    // Table order under one hold of the lock, so no drop moves a camera
    // past the walk; every camera's transfer holds a reference to the one
    // list. The success lines follow once the lock is released.
    platMutexLock(&tableLock);
    for (ClientSlot& slot : occupiedSlots_locked()) {
        if (slot.identity.admissionStatus != ADMISSION_ADMITTED) continue;
        any = true;
        WhiteListBuffer* old = nullptr;
        if (loaded != 0) {
            // A refused file ends the first admitted camera's earlier
            // transfer, as a start would have.
            clearWhiteListTransfer_locked(&slot, &old);
            previous[previousCount++] = old;
            break;
        }
        startWhiteListTransfer_locked(&slot, holdWhiteList(list), &old);
        previous[previousCount++] = old;
        std::snprintf(started[startedCount++], 16, "%s", cameraName(&slot));
    }
    platMutexUnlock(&tableLock);
    for (int i = 0; i < previousCount; ++i) releaseWhiteList(previous[i]);
    releaseWhiteList(list);
    for (int i = 0; i < startedCount; ++i) logStarted(started[i], path);
    // No camera at all is still a success.
    return loaded != 0 && any ? loaded : DURIRERA_OK;
}

}  // namespace

extern "C" DURIRERA_API int DURIRERA_CALL zezavaImportWhiteList(const char* cameraKey, const char* path) {
    bool all = cameraKey != nullptr && std::strcmp(cameraKey, "ALL") == 0;
    if (!all && checkCameraKey(cameraKey) != 0) return DURIRERA_E_ARGUMENT;
    if (path == nullptr || std::strlen(path) > PATH_MAX_LENGTH) return DURIRERA_E_ARGUMENT;
    if (platPathExists(path) != 1 || platFolderExists(path) == 1) return DURIRERA_E_ARGUMENT;

    char txtPath[TXT_PATH_MAX_LENGTH + 1];
    const char* uploadPath = path;
    if (std::strstr(path, ".csv") != nullptr) {
        if (!derivedWhiteListTxtPath(path, txtPath, sizeof txtPath)) return DURIRERA_E_ARGUMENT;
        // "list.csv.txt" is its own .txt: converting it would truncate the
        // very file it reads.
        if (std::strcmp(txtPath, path) != 0 && needsConversion(path, txtPath)) {
            int r = convertBeside(path, txtPath);
            if (r != 0) return r;
        }
        uploadPath = txtPath;
    } else if (std::strstr(path, ".txt") == nullptr) {
        return DURIRERA_E_WHITELIST_TYPE;
    }
    return all ? importToAll(path, uploadPath) : importToOne(cameraKey, path, uploadPath);
}

extern "C" DURIRERA_API int DURIRERA_CALL zezavaQueryWhiteListProgress(const char* cameraKey, int* progress,
                                                                       int* state) {
    if (checkCameraKey(cameraKey) != 0 || progress == nullptr || state == nullptr) return DURIRERA_E_ARGUMENT;
    platMutexLock(&tableLock);
    ClientSlot* slot = findAdmittedCamera_locked(cameraKey);
    int p = slot != nullptr ? slot->whiteList.progress : 0;
    int s = slot != nullptr ? slot->whiteList.state : 0;
    platMutexUnlock(&tableLock);
    if (slot == nullptr) {
        writeLogLine(LOG_ERROR, LOG_SERVER,
                     "%s调用zezavaQueryWhiteListProgress 返回值 -2：未能获取该设备相关网络信息\n", cameraKey);
        return DURIRERA_E_NO_CAMERA;
    }
    *progress = p;
    *state = s;
    writeLogLine(LOG_INFO, LOG_SERVER, "%s调用zezavaQueryWhiteListProgress成功[查询白名单导入进度：%d,导入状态:%d]\n",
                 cameraKey, p, s);
    return DURIRERA_OK;
}

extern "C" DURIRERA_API int DURIRERA_CALL InitZQQueryWhiteListProgressCallbackFun(WhiteListProgressCallback callback) {
    if (callback == nullptr) return DURIRERA_E_ARGUMENT;
    whiteListCallback.store(callback);
    return DURIRERA_OK;
}
