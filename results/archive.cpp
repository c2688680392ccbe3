// The picture archive: <root>CaptureImage/<day>/<camera>/<hour>/<file>.jpg
//
// The root (imageFolder) is replaced whole under its own lock and copied
// out whole, so a head handled while the application changes it uses the
// old root or the new one, never a mixture. The camera name and the plate
// text come from the wire; they are made safe before they become folder
// and file names, so a path can never leave the root.
#include "results/archive.h"

#include <cstdio>
#include <cstring>

#include "log/log.h"
#include "table/client_table.h"

static char imageFolder[IMAGE_FOLDER_SIZE];
static PlatMutex imageFolderLock = PLAT_MUTEX_INIT;

void setImageFolder(const char* text) {
    platMutexLock(&imageFolderLock);
    std::memset(imageFolder, 0, sizeof imageFolder);
    std::snprintf(imageFolder, sizeof imageFolder, "%s", text);
    platMutexUnlock(&imageFolderLock);
}

void copyImageFolder(char* out, int outSize) {
    if (outSize <= 0) return;
    platMutexLock(&imageFolderLock);
    std::snprintf(out, static_cast<size_t>(outSize), "%s", imageFolder);
    platMutexUnlock(&imageFolderLock);
}

const char* plateColourName(int code) {
    static const char* const names[] = {"", "白", "黑", "蓝", "黄", "绿"};
    return code >= 1 && code <= 5 ? names[code] : "";
}

static bool isUnsafeByte(unsigned char c) {
    if (c < 0x20 || c == 0x7F) return true;
    return std::strchr("/\\:*?\"<>|", c) != nullptr;
}

void makeSafePathName(const char* in, char* out, int outSize) {
    if (outSize <= 0) return;
    int n = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in != nullptr ? in : "");
    while (*p != '\0' && n < outSize - 1) {
        if (platIsGbkPair(reinterpret_cast<const char*>(p))) {
            // A two-byte character goes whole or not at all; its second
            // byte may look like '\' or '|' and is never touched.
            if (n + 2 > outSize - 1) break;
            out[n++] = static_cast<char>(p[0]);
            out[n++] = static_cast<char>(p[1]);
            p += 2;
            continue;
        }
        out[n++] = isUnsafeByte(*p) ? '_' : static_cast<char>(*p);
        ++p;
    }
    out[n] = '\0';
    if (std::strcmp(out, ".") == 0 || std::strcmp(out, "..") == 0)
        for (int i = 0; i < n; ++i) out[i] = '_';
}

// Writes the last `width` decimal digits of value (a clock gives no
// negative fields; one would be written as 0).
static char* putDigits(char* out, int value, int width) {
    unsigned v = value > 0 ? static_cast<unsigned>(value) : 0u;
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return out + width;
}

void formatPictureTime(const PlatLocalTime* t, char* out) {
    char* p = putDigits(out, t->year, 4);
    p = putDigits(p, t->month, 2);
    p = putDigits(p, t->day, 2);
    p = putDigits(p, t->hour, 2);
    p = putDigits(p, t->minute, 2);
    p = putDigits(p, t->second, 2);
    p = putDigits(p, t->millisecond, 3);
    *p = '\0';
}

int buildPicturePath(ClientSlot* slot) {
    PlatLocalTime now;
    platLocalNow(&now);
    char timeText[18];
    formatPictureTime(&now, timeText);

    char camera[32];
    char plate[32];
    makeSafePathName(cameraName(slot), camera, sizeof camera);
    makeSafePathName(slot->plate.plateText, plate, sizeof plate);
    char fileName[128];
    std::snprintf(fileName, sizeof fileName, "%s_%s_%03d(%s%s)", timeText, camera, slot->plate.confidence,
                  plateColourName(slot->plate.plateColour), plate);

    char root[IMAGE_FOLDER_SIZE];
    copyImageFolder(root, sizeof root);
    if (root[0] == '\0') return -1;

    const char* s = platPathSeparatorText;
    std::snprintf(slot->plate.picture.path, sizeof slot->plate.picture.path,
                  "%sCaptureImage%s%04d-%02d-%02d%s%s%s%02d%s%s.jpg", root, s, now.year, now.month, now.day, s, camera,
                  s, now.hour, s, fileName);
    return 0;
}

// The n-th name for a picture (n from 2 on): "_n" before the extension.
// False when it does not fit.
static bool numberedName(const char* path, int n, char* out, size_t outSize) {
    const char* dot = std::strrchr(path, '.');
    const char* separator = std::strrchr(path, platPathSeparator);
    if (dot == nullptr || (separator != nullptr && dot < separator)) dot = path + std::strlen(path);
    int written = std::snprintf(out, outSize, "%.*s_%d%s", static_cast<int>(dot - path), path, n, dot);
    return written > 0 && static_cast<size_t>(written) < outSize;
}

// How many names a picture tries before it gives up (pictures of one name
// come from one camera within one millisecond).
enum { PICTURE_NAME_TRIES = 1000 };

int writePictureFile(const uint8_t* bytes, uint32_t length, char* path, size_t pathSize) {
    if (bytes == nullptr) return -1;
    if (path == nullptr || path[0] == '\0') return 1;
    char folder[1024];
    if (platFolderOfPath(path, folder, sizeof folder) > 0 && !platFolderExists(folder)) platCreateFolderPath(folder);
    // Each picture gets a file of its own: a taken name is never opened,
    // the next numbered name is tried instead.
    char name[1024];
    std::snprintf(name, sizeof name, "%s", path);
    FILE* file = nullptr;
    int r = platCreateNewFile(name, &file);
    for (int n = 2; r == PLAT_E_INUSE && n <= PICTURE_NAME_TRIES; ++n) {
        if (!numberedName(path, n, name, sizeof name)) break;
        r = platCreateNewFile(name, &file);
    }
    if (r != PLAT_OK) return -3;
    std::snprintf(path, pathSize, "%s", name);
    bool whole = std::fwrite(bytes, 1, length, file) == length;
    if (std::fclose(file) != 0) whole = false;
    if (whole) return 0;
    // A cut picture is no picture: nothing of it stays behind.
    platRemoveFile(path);
    return -4;
}
