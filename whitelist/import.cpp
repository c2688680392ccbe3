// The white-list exports: upload, progress query, callback registration.
#include <cstring>

#include "DURIRera.h"
#include "log/log.h"
#include "platform/platform.h"
#include "server/callbacks.h"
#include "server/client_table.h"
#include "whitelist/convert.h"
#include "whitelist/transfer.h"

namespace {

enum { PATH_MAX_LENGTH = 1023, TXT_PATH_MAX_LENGTH = 199 };

// The .txt path of a CSV: the path cut at its last '.', then ".txt".
bool derivedTxtPath(const char* path, char* out, size_t outSize) {
    const char* dot = std::strrchr(path, '.');
    size_t stem = static_cast<size_t>(dot - path);  // the path holds ".csv", so a '.'
    if (stem + 4 > TXT_PATH_MAX_LENGTH || stem + 5 > outSize) return false;
    std::memcpy(out, path, stem);
    std::memcpy(out + stem, ".txt", 5);
    return true;
}

// A CSV is converted when its .txt is missing or not newer than the CSV
// (modification times count whole seconds, so a .txt of the same second
// may predate the CSV's last change).
bool needsConversion(const char* csvPath, const char* txtPath) {
    if (platPathExists(txtPath) != 1) return true;
    int64_t csvTime = platFileModifiedTime(csvPath);
    int64_t txtTime = platFileModifiedTime(txtPath);
    return csvTime < 0 || txtTime < 0 || csvTime >= txtTime;
}

// Converts beside the CSV; a failed conversion leaves no .txt behind and
// its message goes to the log. 0 or the converter's result.
int convertBeside(const char* csvPath, const char* txtPath) {
    char errorText[WHITELIST_ERROR_SIZE] = "";
    int created = 0;
    int r = convertWhiteListFileInto(csvPath, txtPath, errorText, &created);
    if (r == 0) return 0;
    if (created) platRemoveFile(txtPath);
    writeLogLine(LOG_ERROR, LOG_SERVER, "%s", errorText);
    return r;
}

void logStarted(const char* name, const char* path) {
    writeLogLine(LOG_INFO, LOG_SERVER, "%s调用zezavaImportWhiteList(code:151)[白名单文件:%s]\n", name, path);
}

int importToOne(const char* key, const char* path, const char* txtPath, const uint8_t digest[16]) {
    platMutexLock(&tableLock);
    ClientSlot* slot = findAdmittedCamera_locked(key);
    int r = slot != nullptr ? startWhiteListTransfer_locked(slot, txtPath, digest) : -2;
    platMutexUnlock(&tableLock);
    if (r == -2) writeLogLine(LOG_ERROR, LOG_SERVER, "%s调用zezavaImportWhiteList 返回值 -2：未能获取该IP相关网络信息\n", key);
    if (r != 0) return r;
    logStarted(key, path);
    return 0;
}

int importToAll(const char* path, const char* txtPath, const uint8_t digest[16]) {
    // Table order under one hold of the lock, so no drop moves a camera past
    // the walk; the success lines follow once the lock is released.
    static_assert(sizeof(ClientSlot::ipText) == 16, "camera names are at most 15 bytes");
    char started[CLIENT_TABLE_SIZE][16];
    int startedCount = 0;
    int r = 0;
    platMutexLock(&tableLock);
    for (ClientSlot& slot : clientTable) {
        if (slot.admissionStatus != ADMISSION_ADMITTED) continue;
        r = startWhiteListTransfer_locked(&slot, txtPath, digest);
        if (r != 0) break;
        std::snprintf(started[startedCount++], 16, "%s", cameraName(&slot));
    }
    platMutexUnlock(&tableLock);
    for (int i = 0; i < startedCount; ++i) logStarted(started[i], path);
    return r;
}

}  // namespace

extern "C" DURIRERA_API int DURIRERA_CALL zezavaImportWhiteList(const char* cameraKey, const char* path) {
    bool all = cameraKey != nullptr && std::strcmp(cameraKey, "ALL") == 0;
    if (!all && checkCameraKey(cameraKey) != 0) return -1;
    if (path == nullptr || std::strlen(path) > PATH_MAX_LENGTH) return -1;
    if (platPathExists(path) != 1 || platFolderExists(path) == 1) return -1;

    char txtPath[TXT_PATH_MAX_LENGTH + 1];
    const char* uploadPath = path;
    if (std::strstr(path, ".csv") != nullptr) {
        if (!derivedTxtPath(path, txtPath, sizeof txtPath)) return -1;
        // "list.csv.txt" is its own .txt: converting it would truncate the
        // very file it reads.
        if (std::strcmp(txtPath, path) != 0 && needsConversion(path, txtPath)) {
            int r = convertBeside(path, txtPath);
            if (r != 0) return r;
        }
        uploadPath = txtPath;
    } else if (std::strstr(path, ".txt") == nullptr) {
        return -4;
    }
    // The digest is taken before the lock: the receive thread never waits
    // for a file of up to 2 MiB to be read.
    uint8_t digest[16];
    digestWhiteListFile(uploadPath, digest);
    return all ? importToAll(path, uploadPath, digest) : importToOne(cameraKey, path, uploadPath, digest);
}

extern "C" DURIRERA_API int DURIRERA_CALL zezavaQueryWhiteListProgress(const char* cameraKey, int* progress, int* state) {
    if (checkCameraKey(cameraKey) != 0 || progress == nullptr || state == nullptr) return -1;
    platMutexLock(&tableLock);
    ClientSlot* slot = findAdmittedCamera_locked(cameraKey);
    int p = slot != nullptr ? slot->whiteListProgress : 0;
    int s = slot != nullptr ? slot->whiteListState : 0;
    platMutexUnlock(&tableLock);
    if (slot == nullptr) {
        writeLogLine(LOG_ERROR, LOG_SERVER, "%s调用zezavaQueryWhiteListProgress 返回值 -2：未能获取该设备相关网络信息\n",
                     cameraKey);
        return -2;
    }
    *progress = p;
    *state = s;
    writeLogLine(LOG_INFO, LOG_SERVER, "%s调用zezavaQueryWhiteListProgress成功[查询白名单导入进度：%d,导入状态:%d]\n",
                 cameraKey, p, s);
    return 0;
}

extern "C" DURIRERA_API int DURIRERA_CALL InitZQQueryWhiteListProgressCallbackFun(WhiteListProgressCallback callback) {
    if (callback == nullptr) return -1;
    whiteListCallback.store(callback);
    return 0;
}
