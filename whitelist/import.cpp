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
    static std::atomic<unsigned> serial{0};
    char partPath[TXT_PATH_MAX_LENGTH + 32];
    std::snprintf(partPath, sizeof partPath, "%s.%u.part", txtPath, serial.fetch_add(1));
    char errorText[WHITELIST_ERROR_SIZE] = "";
    int created = 0;
    int r = convertWhiteListFileInto(csvPath, partPath, errorText, &created);
    if (r == 0 && platReplaceFile(partPath, txtPath) != PLAT_OK) {
        std::snprintf(errorText, sizeof errorText, "%s", "txt 文件写入错误\n");
        r = WHITELIST_FILE_ERROR;
    }
    if (r == 0) return 0;
    if (created) platRemoveFile(partPath);
    writeLogLine(LOG_ERROR, LOG_SERVER, "%s", errorText);
    return r;
}

void logStarted(const char* name, const char* path) {
    writeLogLine(LOG_INFO, LOG_SERVER, "%s调用zezavaImportWhiteList(code:151)[白名单文件:%s]\n", name, path);
}

void closeFile(FILE* file) {
    if (file != nullptr) std::fclose(file);
}

// The list to upload, opened, sized and digested before any lock is taken:
// under tableLock an upload only moves open files into slots. opened is 0,
// or -5 / -6 when the file was refused.
struct UploadFile {
    int opened;
    FILE* first;
    int32_t size;
    uint8_t digest[16];
};

void prepareUpload(const char* txtPath, UploadFile* u) {
    u->opened = openWhiteListFile(txtPath, &u->first, &u->size);
    if (u->opened == 0) digestWhiteListFile(u->first, u->digest);
}

int importToOne(const char* key, const char* path, const char* txtPath) {
    UploadFile u;
    prepareUpload(txtPath, &u);
    FILE* previous = nullptr;
    platMutexLock(&tableLock);
    ClientSlot* slot = findAdmittedCamera_locked(key);
    int r = slot == nullptr ? DURIRERA_E_NO_CAMERA : u.opened;
    if (slot != nullptr && u.opened == 0) {
        startWhiteListTransfer_locked(slot, u.first, u.size, u.digest, &previous);
        u.first = nullptr;
    } else if (slot != nullptr) {
        clearWhiteListTransfer_locked(slot, &previous);
    }
    platMutexUnlock(&tableLock);
    closeFile(previous);
    closeFile(u.first);
    if (r == DURIRERA_E_NO_CAMERA) writeLogLine(LOG_ERROR, LOG_SERVER, "%s调用zezavaImportWhiteList 返回值 -2：未能获取该IP相关网络信息\n", key);
    if (r != 0) return r;
    logStarted(key, path);
    return DURIRERA_OK;
}

int admittedCount_locked(void) {
    platMutexAssertHeld(&tableLock, __func__);
    int n = 0;
    for (const ClientSlot& slot : occupiedSlots_locked())
        if (slot.identity.admissionStatus == ADMISSION_ADMITTED) ++n;
    return n;
}

int admittedCount(void) {
    platMutexLock(&tableLock);
    int n = admittedCount_locked();
    platMutexUnlock(&tableLock);
    return n;
}

int importToAll(const char* path, const char* txtPath) {
    static_assert(sizeof(SlotIdentity::ipText) == 16, "camera names are at most 15 bytes");
    UploadFile u;
    prepareUpload(txtPath, &u);
    if (u.opened != 0) {
        // A refused file ends the first admitted camera's earlier transfer,
        // as a start would have; no camera at all is still a success.
        FILE* previous = nullptr;
        bool any = false;
        platMutexLock(&tableLock);
        for (ClientSlot& slot : occupiedSlots_locked()) {
            if (slot.identity.admissionStatus != ADMISSION_ADMITTED) continue;
            clearWhiteListTransfer_locked(&slot, &previous);
            any = true;
            break;
        }
        platMutexUnlock(&tableLock);
        closeFile(previous);
        return any ? u.opened : DURIRERA_OK;
    }
    // Each camera reads the list through a file of its own. The files are
    // opened before the walk; a camera admitted meanwhile asks for one more
    // round (a few at most: admission waits on a camera's reply).
    FILE* files[CLIENT_TABLE_SIZE];
    FILE* previous[CLIENT_TABLE_SIZE];
    char started[CLIENT_TABLE_SIZE][16];
    files[0] = u.first;
    int fileCount = 1;
    int startedCount = 0;
    int previousCount = 0;
    int r = 0;
    for (int round = 0; round < 4; ++round) {
        int want = admittedCount();
        while (fileCount < want && fileCount < CLIENT_TABLE_SIZE) {
            FILE* f = nullptr;
            int32_t size = 0;
            int opened = openWhiteListFile(txtPath, &f, &size);
            if (opened != 0 || size != u.size) {
                closeFile(f);
                r = opened != 0 ? opened : DURIRERA_E_WHITELIST_SIZE;  // the list changed under us
                break;
            }
            files[fileCount++] = f;
        }
        if (r != 0) break;
        // Table order under one hold of the lock, so no drop moves a camera
        // past the walk; the success lines follow once the lock is released.
        platMutexLock(&tableLock);
        bool enough = admittedCount_locked() <= fileCount || round == 3;
        if (enough) {
            int next = 0;
            for (ClientSlot& slot : occupiedSlots_locked()) {
                if (slot.identity.admissionStatus != ADMISSION_ADMITTED || next == fileCount) continue;
                FILE* old = nullptr;
                startWhiteListTransfer_locked(&slot, files[next], u.size, u.digest, &old);
                files[next++] = nullptr;
                if (old != nullptr) previous[previousCount++] = old;
                std::snprintf(started[startedCount++], 16, "%s", cameraName(&slot));
            }
        }
        platMutexUnlock(&tableLock);
        if (enough) break;
    }
    for (int i = 0; i < fileCount; ++i) closeFile(files[i]);
    for (int i = 0; i < previousCount; ++i) closeFile(previous[i]);
    for (int i = 0; i < startedCount; ++i) logStarted(started[i], path);
    return r;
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

extern "C" DURIRERA_API int DURIRERA_CALL zezavaQueryWhiteListProgress(const char* cameraKey, int* progress, int* state) {
    if (checkCameraKey(cameraKey) != 0 || progress == nullptr || state == nullptr) return DURIRERA_E_ARGUMENT;
    platMutexLock(&tableLock);
    ClientSlot* slot = findAdmittedCamera_locked(cameraKey);
    int p = slot != nullptr ? slot->whiteList.progress : 0;
    int s = slot != nullptr ? slot->whiteList.state : 0;
    platMutexUnlock(&tableLock);
    if (slot == nullptr) {
        writeLogLine(LOG_ERROR, LOG_SERVER, "%s调用zezavaQueryWhiteListProgress 返回值 -2：未能获取该设备相关网络信息\n",
                     cameraKey);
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
